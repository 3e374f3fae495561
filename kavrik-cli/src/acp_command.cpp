/*
 * Serves the agent to a client as JSON-RPC lines over standard input and output. The set-up order
 * matters: stop signals are blocked first, then the model and backend are settled and the engine
 * is checked, and only after that is standard output taken over for the protocol. Turns run on
 * their own threads and post their work to one run loop, which therefore has to keep running
 * during an orderly shutdown until the last turn is done. Notices for a person go to the error
 * stream.
 */
#include "kavrik_cli/acp_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include <base/clock.h>
#include <base/run_loop.h>
#include <base/text.h>
#include <fmt/format.h>

#include <kavrik_agent/agent/agent_env_settings.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_coding/acp_agent.h>
#include <kavrik_coding/coding_harness.h>
#include <kavrik_coding/json_rpc.h>
#include <kavrik_coding/stdio_transport.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_conversation/config/backend_choice.h>
#include <kavrik_conversation/ollama/ollama_server.h>
#include <kavrik_conversation/process/child_process.h>
#include <kavrik_conversation/process/running_groups.h>
#include <kavrik_conversation/sessions/session_files.h>
#include <kavrik_conversation/text/unicode_space.h>

namespace kavrik::cli {
namespace {

constexpr std::chrono::milliseconds kEngineProbe{2000};
constexpr std::chrono::milliseconds kEngineStartWait{25000};

// A value that is not valid UTF-8 counts as unset, so the caller moves on to its next source
// instead of failing.
std::optional<std::string> usable_env(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && !base::isValidUtf8(*value)) return std::nullopt;
  return value;
}

// Standard output for the protocol alone: a private copy of it carries the
// lines, and descriptor 1 then points at standard error, so that nothing
// else written to it reaches the client.
tl::expected<UniqueFd, CommandError> take_protocol_output() {
  // Text still in the stdio buffer must leave through the old descriptor 1; flushed after the
  // switch, it would come out on standard error.
  std::fflush(stdout);
  // The copy is numbered 3 or higher, clear of the standard descriptors, and closes on exec, so a
  // program started later does not inherit the protocol stream.
  UniqueFd protocol(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!protocol.valid() || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    return tl::unexpected(CommandError{"kavrik acp: cannot set up standard output", {}});
  }
  return protocol;
}

coding::AcpAgentOptions acp_agent_options(SessionAgentOptions harness, std::string model,
                                          const ProgramContext& context) {
  coding::AcpAgentOptions options;
  options.harness = std::make_shared<const coding::CodingHarness>(std::move(harness));
  options.sessions_dir = sessions_dir(agent_home_dir(context.env));
  options.model = std::move(model);
  return options;
}

}  // namespace

// The first source that is present wins, even when blank: with KAVRIK_MODEL set to a single space
// the command fails and DOVRIN_MODEL is not consulted. The name is then looked up once, untrimmed,
// in the configured models; a name without an entry is used as typed.
tl::expected<std::string, CommandError> acp_model(const AcpCommand& command, const EnvLookup& env,
                                                  const Config& config) {
  std::optional<std::string> model = command.model;
  if (!model) model = usable_env(env, "KAVRIK_MODEL");
  if (!model) model = usable_env(env, "DOVRIN_MODEL");
  if (!model || trim_space(*model).empty()) {
    return tl::unexpected(CommandError{"kavrik acp needs --model <tag> (or KAVRIK_MODEL)", {}});
  }
  const auto mapped = config.models.find(*model);
  if (mapped != config.models.end()) return mapped->second;
  return *model;
}

// An explicit choice beats the policy, and any word but "on" means off. Without a choice, only the
// "general" policy turns the host tools on.
bool acp_host_tools(const AcpCommand& command) {
  if (command.host_tools) return *command.host_tools == "on";
  return command.policy == "general";
}

std::string acp_policy_line(std::string_view policy, bool host_tools) {
  return fmt::format("[kavrik acp] policy {}, host tools {}", policy, host_tools ? "on" : "off");
}

// Only informs: an engine that is missing or does not start yields a line on `err`, and the
// command goes on. With a local or cloud backend configured, Ollama is neither probed nor started.
void check_acp_engine(const EnvLookup& env, const Config& config, std::ostream& err) {
  if (local_backend_config(env, config) || cloud_backend_config(env, config)) return;
  OllamaServer server = OllamaServer::from_config(env, config);
  if (config.no_start_engine) {
    if (!engine_reachable(server.base_url, kEngineProbe, env)) {
      err << "[kavrik acp] engine " << server.base_url
          << " not answering; not starting it (--no-start-engine)\n";
    }
    return;
  }
  if (!start_ollama(server, kEngineStartWait)) {
    err << "[kavrik acp] could not start ollama; run `ollama serve` first\n";
  }
}

tl::expected<void, CommandError> run_acp_command(const AcpCommand& command, const Config& config,
                                                 const ProgramContext& context) {
  // Before any thread starts (the engine check may start some).
  if (!coding::block_stop_signals()) {
    return tl::unexpected(CommandError{"kavrik acp: cannot block the stop signals", {}});
  }
  auto model = acp_model(command, context.env, config);
  if (!model) return tl::unexpected(model.error());
  if (auto complaint = check_backend_choice(context.env, config)) {
    return tl::unexpected(CommandError{"kavrik acp: " + *complaint, {}});
  }
  check_acp_engine(context.env, config, context.err);
  const bool host_tools = acp_host_tools(command);
  TurnPolicy policy = turn_policy_for(command.policy);
  // Printed before the policy is moved into the harness options below, since the line reads the
  // profile's name from it.
  context.err << acp_policy_line(policy.profile.name, host_tools) << std::endl;

  SessionAgentOptions harness_options;
  harness_options.policy = std::move(policy);
  harness_options.config = config;
  harness_options.ctx = command.ctx;
  harness_options.host_tools = host_tools;
  harness_options.env = AgentEnvSource{context.env, process_agent_env().path_env};
  const base::SystemClock log_clock;
  // Declared before the agent, which gets a pointer to it, so that it is destroyed after the
  // agent.
  SessionLogRegistry session_logs(log_clock);
  coding::AcpAgentOptions agent_options =
      acp_agent_options(std::move(harness_options), std::move(*model), context);
  agent_options.session_logs = &session_logs;
  coding::AcpAgent agent(std::move(agent_options));

  auto signals = coding::open_stop_signal_fd();
  if (!signals) {
    return tl::unexpected(CommandError{"kavrik acp: " + signals.error().message, {}});
  }
  // Has to come before descriptor 1 is redirected, or text buffered here would end up on standard
  // error.
  context.out.flush();
  // A client that stops reading makes the writes fail instead of ending us.
  ignore_sigpipe();
  auto protocol = take_protocol_output();
  if (!protocol) return tl::unexpected(protocol.error());

  base::SystemClock clock;
  base::RunLoop loop(clock);
  auto wake = coding::LoopWake::attach(loop);
  if (!wake) return tl::unexpected(CommandError{"kavrik acp: " + wake.error().message, {}});
  coding::JsonRpcConnection connection(coding::fd_line_writer(protocol->get()));
  // The agent's callback shares ownership of the poster and holds no reference to the loop itself.
  // Both ways out after serving detach the poster while the loop still exists.
  auto poster = std::make_shared<coding::LoopPoster>(loop);
  agent.serve_on(connection,
                 [poster](std::function<void()> task) { poster->post(std::move(task)); });
  coding::ServeLinesOptions serving;
  serving.wake = *wake;
  serving.in_fd = STDIN_FILENO;
  serving.signal_fd = signals->get();
  const coding::ServeEnd end = coding::serve_lines(loop, connection, serving);
  // A stop signal does not wait for running turns: the command groups are killed and the process
  // ends with 128 plus the signal number, so SIGTERM (15) gives 143. Since _exit runs no
  // destructors and flushes nothing, the streams are flushed by hand first.
  if (end.kind == coding::ServeEnd::Kind::signalled) {
    poster->detach();
    (void)kill_running_command_groups();
    context.err.flush();
    std::fflush(nullptr);
    ::_exit(128 + end.signal_number);
  }
  connection.close();
  // The turns end on their threads and hand their sessions back through the
  // loop, which keeps running until the last one has.
  agent.sessions().stop_running_turns();
  coding::run_loop_until(loop, **wake, [&] { return !agent.sessions().has_running_turns(); });
  // Detached only now, because the ending turns needed the poster to reach the loop.
  poster->detach();
  (void)kill_running_command_groups();
  // A failed connection is reported only after the turns have ended and the command groups are
  // killed, so both kinds of end get the same clean-up.
  if (end.kind == coding::ServeEnd::Kind::failed) {
    return tl::unexpected(CommandError{"kavrik acp: the connection failed", {end.error}});
  }
  return {};
}

}  // namespace kavrik::cli
