#pragma once
// `kavrik tool NAME [ARGS] [--workdir DIR]`: runs one tool call directly,
// without a model and without a session, through the same road as a
// model's call in a run (name aliases, argument checks, the safety gate,
// the tool limits) and prints the tool's result text and a line feed. An
// unknown, refused or failing tool is a printed result, not an error; only
// arguments that are not JSON and a working folder that cannot be made
// absolute fail the command, before any tool runs.
//
// Threading: runs on the calling thread, blocking it while the tool runs.
#include <filesystem>
#include <ostream>

#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <kavrik_tools/safety/safety_policy.h>
#include <kavrik_tools/tool_base/tool_context.h>
#include <tl/expected.hpp>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// The tool context of a direct call in the absolute folder `workdir`: the
// safety switches of the environment, the program folder, the shell limit
// of AGENT_BASH_TIMEOUT, the agent home with its web-search client (offline
// as the configuration and AGENT_OFFLINE say), no hooks and no MCP servers;
// every other setting as an agent's tool context has it. Questions of the
// safety gate go to `asker`, which must outlive the context. Never fails.
ToolContext tool_command_context(const std::filesystem::path& workdir, PermissionAsker& asker,
                                 const Config& config, const EnvLookup& env);

// Parses the arguments ("parsing tool arguments as JSON" with the parse
// error as cause), makes the folder absolute against the current one
// lexically ("cannot make an empty path absolute" for an empty one), adds
// the MCP servers of the agent home and the folder, runs the call with
// nobody to ask and prints its result and a line feed.
tl::expected<void, CommandError> run_tool_command(const ToolCommand& command, const Config& config,
                                                  const EnvLookup& env, std::ostream& out);

}  // namespace kavrik::cli
