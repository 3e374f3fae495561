// The kavrik program: a thin wrapper over run_program. The version is
// answered before anything is set up, so `kavrik --version` costs no more
// than starting the process.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <base/log.h>

#include <kavrik_agent/agent/turn_loop.h>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/interrupts.h"
#include "kavrik_cli/program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (kavrik::cli::asks_for_version(args)) {
    std::cout << kavrik::cli::kProgramName << ' ' << kavrik::cli::kProgramVersion << '\n';
    return 0;
  }
  // Ctrl-C belongs to the watcher thread of `run` and `chat`: blocked here,
  // before any thread exists, so that every later thread inherits the mask.
  kavrik::cli::block_interrupt_signal();
  const kavrik::EnvLookup env = kavrik::process_env();
  base::LogSessionOptions log_options;
  log_options.filter = kavrik::cli::log_filter_for(env("KAVRIK_LOG"));
  const auto no_color = env("NO_COLOR");
  log_options.color = !(no_color && !no_color->empty());
  const base::LogSession log_session(log_options);
  const kavrik::cli::ProgramContext context{env,
                                            [](const std::string& name, const std::string& value) {
                                              ::setenv(name.c_str(), value.c_str(), 1);
                                            },
                                            std::cin,
                                            std::cout,
                                            std::cerr,
                                            kavrik::cli::spawn_interrupt_watcher,
                                            kavrik::cli::unblock_interrupt_signal,
                                            kavrik::run_agent_turn};
  try {
    return kavrik::cli::run_program(args, context);
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << '\n';
    return 1;
  }
}
