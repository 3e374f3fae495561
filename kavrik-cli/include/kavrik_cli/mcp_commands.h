#pragma once
// `kavrik mcp add|list|get|remove`: edits and shows the two MCP server
// files without starting any server. The user file is mcp.json in the agent
// home (a new one starts from the mcp.json beside the program, when there is
// one); the project file is .mcp.json in the working directory, whatever
// AGENT_PROJECT_MCP says. Every change goes through the kernel's file edits
// (one atomic rename, the file's mode kept, 0600 for a new file) and clears
// the tool manifest cache; a check that fails changes no file.
//
// Threading: runs on the calling thread; plain blocking file work.
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"
#include "kavrik_cli/doctor_command.h"

namespace kavrik::cli {

struct McpCommandSetup {
  std::filesystem::path agent_home;
  // The folder of the running program, whose mcp.json seeds a new user file.
  std::filesystem::path program_folder;
  WorkingDirectory working_directory = current_working_directory;
};

// Runs one action; all normal output goes to `out`. Failures are returned
// with nothing printed for them.
tl::expected<void, CommandError> run_mcp_command(const McpCommand& command,
                                                 const McpCommandSetup& setup, std::ostream& out);

// Splits "KEY=VALUE" (separator '=') or "Name: value" (separator ':') at the
// first separator, both sides trimmed of Unicode white space; the key must
// not be empty. Fails with "{option} \"{value}\": expected KEY=VALUE" (or
// expected "Name: value").
tl::expected<std::pair<std::string, std::string>, CommandError> split_option_pair(
    std::string_view value, char separator, std::string_view option);

// Every value split as above, in order (the first failure ends the call);
// the last value of a repeated key wins.
tl::expected<std::map<std::string, std::string>, CommandError> collect_option_pairs(
    const std::vector<std::string>& values, char separator, std::string_view option);

}  // namespace kavrik::cli
