#pragma once
// `kavrik acp`: the agent side of the Agent Client Protocol over standard
// input and output. The command checks its model, the backend choice and
// the engine once, prints its policy line on standard error, then serves
// ACP until standard input ends (status 0, after running turns have ended
// and saved their sessions) or SIGTERM, SIGHUP or SIGINT arrives (status
// 128 + the signal, at once). Running shell commands are killed either
// way. Standard output carries protocol lines only: from the start of
// serving, anything else written to it goes to standard error.
//
// Threading: runs on the main thread, which must have no other threads
// yet (the stop signals are blocked first, so every later thread inherits
// the mask).
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"
#include "kavrik_cli/program.h"

namespace kavrik::cli {

// The model: --model, else KAVRIK_MODEL, else DOVRIN_MODEL (a value that
// is not UTF-8 counts as unset); a blank one fails with "kavrik acp needs
// --model <tag> (or KAVRIK_MODEL)". A display name of the configuration's
// model table becomes its tag.
tl::expected<std::string, CommandError> acp_model(const AcpCommand& command, const EnvLookup& env,
                                                  const Config& config);

// --host-tools on, or, without it, the general policy.
bool acp_host_tools(const AcpCommand& command);

// "[kavrik acp] policy <name>, host tools <on|off>".
std::string acp_policy_line(std::string_view policy, bool host_tools);

// When Ollama serves the model: with --no-start-engine one probe of 2 s,
// else a start with a wait of 25 s; a warning line on `err` when it fails.
void check_acp_engine(const EnvLookup& env, const Config& config, std::ostream& err);

// The whole command, over the process's standard input and output.
// Returns when standard input has ended; a failed check or transport is
// the error. On a stop signal it does not return: the process ends with
// 128 + the signal.
tl::expected<void, CommandError> run_acp_command(const AcpCommand& command, const Config& config,
                                                 const ProgramContext& context);

}  // namespace kavrik::cli
