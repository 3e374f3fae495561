#pragma once
// `kavrik serve [PORT] [--workdir DIR]`: the local web page and HTTP API on
// 127.0.0.1. Builds the API's shared state (agent home, program folder,
// work folder, the command line's backend), binds the port (0: one the
// system chooses), prints "kavrik Web UI 0.5.2: http://127.0.0.1:PORT
// (local only)" once listening and serves until the process ends. A port
// that cannot be bound ends the command with the system's reason and no
// address line.
//
// Threading: blocks the calling thread while serving; requests run on the
// server's own workers.
#include <filesystem>

#include <tl/expected.hpp>

#include <kavrik_conversation/config/config.h>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"
#include "kavrik_cli/program.h"

namespace kavrik::cli {

// The work folder of `serve`: --workdir made absolute against the current
// folder (an empty value is an error), else the default under HOME.
tl::expected<std::filesystem::path, CommandError> serve_work_dir(const ServeCommand& command,
                                                                 const EnvLookup& env);

tl::expected<void, CommandError> run_serve_command(const ServeCommand& command,
                                                   const Config& config,
                                                   const ProgramContext& context);

}  // namespace kavrik::cli
