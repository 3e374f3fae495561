#pragma once
// `kavrik run MODEL TASKFILE WORKDIR`: one task carried to its end in a work
// folder, resuming the checkpoint an interrupted run left there; and
// `kavrik chat MODEL WORKDIR`: one turn per line typed at "you> ". Both
// open an agent session (kavrik_agent/agent/agent_session.h) whose events
// the command line's printer shows, and run the Ctrl-C watcher on its stop
// flag.
//
// Threading: run on the main thread; the turn blocks it. The watcher
// thread shares only the session's stop flag.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kavrik_agent/agent/agent.h>
#include <kavrik_conversation/config/config.h>
#include <tl/expected.hpp>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"
#include "kavrik_cli/program.h"

namespace kavrik::cli {

// The line of a sub-agent whose sandbox fuse tripped; the process then
// ends with kChildFuseExitStatus.
inline constexpr std::string_view kChildFuseLine =
    "[child-mode] serious violation, circuit broken: ";
inline constexpr int kChildFuseExitStatus = 53;

// The run command, with the context's turn runner (not empty). Success, an error for the program to
// print, or (fuse) the process ends with status 53 after the "[child-mode] …" line.
tl::expected<void, CommandError> run_command(const RunCommand& command, const Config& config,
                                             const ProgramContext& context);

// The chat command: success at an exit word or the end of input.
tl::expected<void, CommandError> run_chat(const ChatCommand& command, const Config& config,
                                          const ProgramContext& context);

}  // namespace kavrik::cli
