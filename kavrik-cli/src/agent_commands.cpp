#include "kavrik_cli/agent_commands.h"

#include <unistd.h>

#include <cstdio>

#include <base/clock.h>

#include <kavrik_agent/agent/agent_env_settings.h>
#include <kavrik_agent/agent/agent_session.h>
#include <kavrik_agent/agent/run_steps.h>
#include <kavrik_agent/agent/task_run.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_conversation/sessions/session_log.h>

#include "kavrik_cli/chat_loop.h"
#include "kavrik_cli/turn_printer.h"

namespace kavrik::cli {
namespace fs = std::filesystem;
namespace {

CommandError command_error_of(const KernelError& error) { return CommandError{error.text(), {}}; }

// The agent's settings of run and chat from the context's environment,
// AGENT_SYSTEM_FILE read as bytes (a path need not be UTF-8).
tl::expected<AgentEnvSettings, KernelError> read_settings(const std::string& model,
                                                          const fs::path& work_folder,
                                                          TurnPolicy policy,
                                                          const ProgramContext& context) {
  return agent_env_settings(model, work_folder.string(), std::move(policy),
                            AgentEnvSource{context.env, process_agent_env().path_env});
}

// Ctrl-C stops the session's turns.
void watch_interrupts(AgentSession& session, const ProgramContext& context) {
  if (context.start_interrupt_watcher) context.start_interrupt_watcher(session.cancel_flag());
}

// Opens the agent session of chat: its set-up lines and turns print
// through the command line's printer, and Ctrl-C stops its turns.
tl::expected<std::unique_ptr<AgentSession>, CommandError> open_session(
    AgentEnvSettings settings, std::vector<Skill> skills, std::optional<std::string> name,
    const Config& config, const ProgramContext& context, SessionLogRegistry& logs) {
  AgentSessionRequest opening;
  opening.skills = std::move(skills);
  opening.settings = std::move(settings);
  opening.name = std::move(name);
  opening.sink = cli_event_printer(context.out, context.err);
  opening.run_turn = context.run_turn;
  auto session = AgentSession::open(std::move(opening), config, context.env, logs);
  if (!session) return tl::unexpected(command_error_of(session.error()));
  watch_interrupts(**session, context);
  return std::move(*session);
}

[[noreturn]] void end_with_child_fuse(const KernelError::ChildTerminated& fuse,
                                      const ProgramContext& context) {
  context.out << kChildFuseLine << fuse.text << '\n';
  context.out.flush();
  context.err.flush();
  std::fflush(nullptr);
  // The turn's helpers may still hold threads; no destructor may race them.
  ::_exit(kChildFuseExitStatus);
}

}  // namespace

tl::expected<void, CommandError> run_command(const RunCommand& command, const Config& config,
                                             const ProgramContext& context) {
  TurnPolicy policy = turn_policy_for(command.policy);
  TaskRunRequest request;
  request.workdir = command.workdir;
  request.task = TaskFromFile{command.taskfile};
  request.skills = policy.skills;
  request.read_settings = [&](const fs::path& work_folder) {
    return read_settings(command.model, work_folder, std::move(policy), context);
  };
  request.time_budget = command.time_budget;
  request.conversation = {command.new_session, command.append, command.session};
  request.name = command.session;
  request.sink = cli_event_printer(context.out, context.err);
  request.run_turn = context.run_turn;
  request.notes = &context.out;
  request.on_open = [&context](AgentSession& session) { watch_interrupts(session, context); };
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  TaskRun run = run_task_session(std::move(request), config, context.env, logs);
  if (!run.failure) {
    if (auto undelivered = undelivered_run(run.session->agent(), context.env)) {
      return tl::unexpected(std::move(*undelivered));
    }
    return {};
  }
  if (const auto* kernel = std::get_if<KernelError>(&run.failure->error)) {
    if (const auto* fuse = kernel->get_if<KernelError::ChildTerminated>()) {
      end_with_child_fuse(*fuse, context);
    }
    return tl::unexpected(command_error_of(*kernel));
  }
  return tl::unexpected(std::get<StepError>(std::move(run.failure->error)));
}

tl::expected<void, CommandError> run_chat(const ChatCommand& command, const Config& config,
                                          const ProgramContext& context) {
  auto work_folder = prepare_work_folder(command.workdir, false);
  if (!work_folder) return tl::unexpected(work_folder.error());
  TurnPolicy policy = turn_policy_for("general");
  std::vector<Skill> skills = policy.skills;
  auto settings = read_settings(command.model, *work_folder, std::move(policy), context);
  if (!settings) return tl::unexpected(command_error_of(settings.error()));
  const auto cli_minutes = parse_cli_time_budget(
      command.time_budget ? std::optional<std::string_view>(*command.time_budget) : std::nullopt,
      context.out);
  std::optional<double> budget_secs;
  if (cli_minutes) budget_secs = *cli_minutes * 60;
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  auto session =
      open_session(std::move(*settings), std::move(skills), command.session, config, context, logs);
  if (!session) return tl::unexpected(session.error());
  AgentSession& agent_session = **session;
  agent_session.set_chat_conversation();
  context.out << "[chat] type exit to quit.\n";
  return run_chat_loop(context.in, context.out, agent_session.cancel_flag(),
                       [&](std::string message) -> tl::expected<void, CommandError> {
                         auto done = agent_session.send(std::move(message), budget_secs);
                         if (!done) return tl::unexpected(command_error_of(done.error()));
                         return {};
                       });
}

}  // namespace kavrik::cli
