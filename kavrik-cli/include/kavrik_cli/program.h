#pragma once
// kavrik's entry: parses the command line, reads config.json from the agent
// home, folds the global options into the configuration and the process
// environment, and runs the one subcommand that was named. The exit status
// is 0 for success, help and version; 1 for an error of the configuration
// or the subcommand ("Error: " and the cause chain on the error stream); 2
// for usage errors.
//
// Threading: run on the main thread, before other threads exist (it may
// set KAVRIK_USER_HOME in the environment).
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <kavrik_agent/agent/agent.h>
#include <kavrik_agent/agent/agent_session.h>
#include <kavrik_conversation/chat/model_backend.h>
#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>

#include "kavrik_cli/cli.h"

namespace kavrik::cli {

struct ProgramContext {
  // Reads the process environment.
  EnvLookup env;
  // Sets a variable for this process and the children it starts.
  std::function<void(const std::string& name, const std::string& value)> set_env;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Starts the Ctrl-C watcher of `run` and `chat` for the agent's stop
  // flag; empty: no watcher (tests that run a command in-process).
  std::function<void(CancelFlag stop)> start_interrupt_watcher;
  // Gives Ctrl-C back its default effect for the subcommands that run no
  // watcher (the program blocks it before anything starts); may be empty.
  std::function<void()> restore_interrupts;
  // The turn loop of `run` and `chat` (kavrik::TurnRunner, the session's
  // turn runner); empty: those commands are not available.
  TurnRunner run_turn;
};

// The configuration with the global options recorded: --backend (trimmed,
// ASCII lower-cased) in backend_override, --base-url in base_url_override,
// --no-start-engine in no_start_engine.
Config apply_global_options(Config config, const Cli& cli);

// The whole program; returns the exit status.
int run_program(const std::vector<std::string>& args, const ProgramContext& context);

// The log filter for the KAVRIK_LOG value: the default level warn, then the
// value's directives (words it does not know are ignored).
std::string log_filter_for(const std::optional<std::string>& value);

}  // namespace kavrik::cli
