/*
 * Runs a single tool call from the command line, with no model turn around it. The JSON arguments
 * and the work folder are checked first, then a tool context is built with its safety gate, web
 * client and MCP caller, and the tool's text goes to the output. The web client and the MCP setup
 * take their offline state from the same rule.
 */
#include "kavrik_cli/tool_command.h"

#include <memory>
#include <system_error>
#include <utility>

#include <base/json.h>

#include <kavrik_agent/agent/agent_setup.h>
#include <kavrik_agent/agent/permission_askers.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_conversation/config/backend_choice.h>
#include <kavrik_tools/mcp/mcp_setup.h>
#include <kavrik_tools/mcp/mcp_tool_caller.h>
#include <kavrik_tools/safety/safety_gate.h>
#include <kavrik_tools/tools/tool_runner.h>
#include <kavrik_tools/web/search_client.h>

namespace kavrik::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEmptyWorkdir = "cannot make an empty path absolute";

bool offline_for(const Config& config, const EnvLookup& env) {
  return offline_mode(env, config.offline_mode, config.forced_offline);
}

// An empty path is refused up front with its own message; other paths are resolved against the
// current folder without requiring that they exist.
tl::expected<fs::path, CommandError> absolute_workdir(const fs::path& workdir) {
  if (workdir.empty()) return tl::unexpected(CommandError{std::string(kEmptyWorkdir), {}});
  std::error_code error;
  fs::path absolute = fs::absolute(workdir, error);
  if (error) return tl::unexpected(CommandError{error.message(), {}});
  return absolute;
}

}  // namespace

ToolContext tool_command_context(const fs::path& workdir, PermissionAsker& asker,
                                 const Config& config, const EnvLookup& env) {
  ToolContext context(workdir, SafetyGate(SafetyPolicy::from_env(env), asker, env));
  context.home_dir = agent_home_dir(env);
  context.program_dir = program_folder();
  context.bash_timeout = bash_timeout_from_env(env);
  std::shared_ptr<SearchClient> web = build_search_client(context.home_dir, env);
  // Set while the client is still held here, before the context takes it over.
  web->set_offline(offline_for(config, env));
  context.web = std::move(web);
  return context;
}

tl::expected<void, CommandError> run_tool_command(const ToolCommand& command, const Config& config,
                                                  const EnvLookup& env, std::ostream& out) {
  base::Json arguments;
  try {
    arguments = base::parseJson(command.args);
  } catch (const std::exception& error) {
    return tl::unexpected(CommandError{"parsing tool arguments as JSON", {error.what()}});
  }
  auto workdir = absolute_workdir(command.workdir);
  if (!workdir) return tl::unexpected(workdir.error());
  // Declared before the context, and so destroyed after it, because the context's safety gate is
  // built on this asker.
  NeverAsker nobody;
  ToolContext context = tool_command_context(*workdir, nobody, config, env);
  // Needs the home and program folders that tool_command_context has just filled in.
  context.mcp = std::make_shared<SetupMcpToolCaller>(load_mcp_setup(
      env, context.home_dir, context.program_dir, *workdir, offline_for(config, env)));
  // The result text is printed without being inspected, so the command succeeds whatever the tool
  // reports in it.
  out << run_tool_call(context, command.name, arguments) << '\n';
  out.flush();
  return {};
}

}  // namespace kavrik::cli
