/*
 * Takes one companion session from its argument list to an exit status. The command line is
 * parsed, the engine of the named folder opened, and a tool set and a server stacked on it, which
 * serve the input until it ends. Only then is the engine closed. A folder that cannot be opened is
 * reported on `err`, so that `out` carries no stray text.
 */
#include "corvanta_mcp/program.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include <CLI/CLI.hpp>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/tools/tools.h"
#include "corvanta_mcp/companion_tools.h"
#include "corvanta_mcp/mcp_server.h"
#include "corvanta_mcp/stdio_transport.h"

namespace corvanta {
namespace {

struct Flags {
  std::string app;
  std::string groups{kDefaultToolGroups};
};

// The engine of an existing folder; a missing folder is not made, since a
// mistyped path would otherwise become a new, empty application.
std::unique_ptr<CorvantaApp> openApp(const std::string& folder, std::ostream& err) {
  // With an error code passed in, the check answers false where it would otherwise throw, so a
  // path that cannot be examined ends in the same message.
  std::error_code code;
  if (!std::filesystem::is_directory(folder, code)) {
    err << "corvanta_mcp: cannot open the app in " << folder << ": no such folder" << std::endl;
    return nullptr;
  }
  try {
    return CorvantaApp::open(folder);
  } catch (const std::exception& error) {
    err << "corvanta_mcp: cannot open the app in " << folder << ": " << error.what() << std::endl;
    return nullptr;
  }
}

}  // namespace

int runCompanion(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  CLI::App cli("The application's tools for an agent, as an MCP server over stdio", "corvanta_mcp");
  Flags flags;
  cli.add_option("--app", flags.app, "The application folder")->required();
  cli.add_option("--groups", flags.groups, "Tool groups, comma-separated")->capture_default_str();
  // CLI11 consumes a vector of arguments from its back, so `--app shop` has to be handed over as
  // `shop`, `--app`.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    cli.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // A request for help also arrives here, as a parse error with status 0.
    return cli.exit(error, out, err);
  }
  std::unique_ptr<CorvantaApp> app = openApp(flags.app, err);
  if (!app) return 1;
  CompanionTools tools(*app, toolGroupList(flags.groups));
  McpServer server(tools);
  serveStdio(server, in, out);
  app->close();
  return 0;
}

}  // namespace corvanta
