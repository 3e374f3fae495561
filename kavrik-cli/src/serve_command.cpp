/*
 * Runs the web server command: it settles the work folder, fills the state shared with the server,
 * binds the port and then serves until the server stops. Each step that fails returns a
 * CommandError, so nothing is printed unless the port was bound.
 */
#include "kavrik_cli/serve_command.h"

#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <kavrik_agent/agent/agent_setup.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_general/api/api_server.h>
#include <kavrik_general/api/api_state.h>
#include <kavrik_general/runner/general_runner.h>

namespace kavrik::cli {

tl::expected<std::filesystem::path, CommandError> serve_work_dir(const ServeCommand& command,
                                                                 const EnvLookup& env) {
  if (!command.workdir) return general::default_work_dir(env);
  if (command.workdir->empty()) {
    return tl::unexpected(CommandError{"cannot make an empty path absolute", {}});
  }
  // The error_code overload reports a current folder that cannot be read as a value instead of
  // throwing.
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) {
    return tl::unexpected(CommandError{"reading the current folder", {error.message()}});
  }
  return *general::absolute_work_dir(command.workdir->string(), cwd);
}

tl::expected<void, CommandError> run_serve_command(const ServeCommand& command,
                                                   const Config& config,
                                                   const ProgramContext& context) {
  auto workdir = serve_work_dir(command, context.env);
  if (!workdir) return tl::unexpected(workdir.error());
  auto state = std::make_shared<general::ApiState>(agent_home_dir(context.env), std::move(*workdir),
                                                   context.env);
  // These fields are filled before bind, which receives the same shared state.
  state->exe_dir = program_folder();
  state->backend = config.backend_override;
  state->runner = std::make_shared<general::AgentGeneralRunner>(context.env);
  auto server = general::ApiServer::bind(state, command.port);
  if (!server) {
    return tl::unexpected(
        CommandError{fmt::format("cannot listen on 127.0.0.1:{}", command.port), {server.error()}});
  }
  // The port is asked of the bound server, not taken from the command. The flush by endl matters
  // because serve runs next, and a reader on a pipe would otherwise wait for the line.
  context.out << general::serve_address_line((*server)->port()) << std::endl;
  if (!(*server)->serve()) return tl::unexpected(CommandError{"the web server stopped", {}});
  return {};
}

}  // namespace kavrik::cli
