#include "kavrik_cli/agent_commands.h"

#include <unistd.h>

#include <cstdio>

#include <base/clock.h>

#include <kavrik_agent/agent/agent_env_settings.h>
#include <kavrik_agent/agent/agent_session.h>
#include <kavrik_agent/agent/run_steps.h>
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
tl::expected<AgentEnvSettings, CommandError> read_settings(const std::string& model,
                                                           const fs::path& work_folder,
                                                           TurnPolicy policy,
                                                           const ProgramContext& context) {
  auto settings = agent_env_settings(model, work_folder.string(), std::move(policy),
                                     AgentEnvSource{context.env, process_agent_env().path_env});
  if (!settings) return tl::unexpected(command_error_of(settings.error()));
  return std::move(*settings);
}

// Opens the agent session of run and chat: its set-up lines and turns print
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
  if (context.start_interrupt_watcher) context.start_interrupt_watcher((*session)->cancel_flag());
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
  auto work_folder = prepare_work_folder(command.workdir, true);
  if (!work_folder) return tl::unexpected(work_folder.error());
  auto task = read_task_file(command.taskfile);
  if (!task) return tl::unexpected(task.error());
  TurnPolicy policy = turn_policy_for(command.policy);
  std::vector<Skill> skills = policy.skills;
  auto settings = read_settings(command.model, *work_folder, std::move(policy), context);
  if (!settings) return tl::unexpected(settings.error());
  const auto cli_minutes = parse_cli_time_budget(
      command.time_budget ? std::optional<std::string_view>(*command.time_budget) : std::nullopt,
      context.out);
  const auto budget =
      choose_time_budget(*task, cli_minutes, settings->time_budget_secs, context.env);
  if (budget) context.out << time_budget_line(*budget) << '\n';
  if (command.new_session) {
    auto removed = remove_checkpoint_files(*work_folder);
    if (!removed) return tl::unexpected(removed.error());
  }
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  auto session =
      open_session(std::move(*settings), std::move(skills), command.session, config, context, logs);
  if (!session) return tl::unexpected(session.error());
  AgentSession& agent_session = **session;
  std::vector<Message> conversation = choose_run_conversation(
      {command.new_session, command.append, command.session}, agent_session.sessions_folder(),
      *work_folder, *task,
      [&](const std::string& text) { return agent_session.opening_messages(text); }, context.out);
  auto done = agent_session.run_task(std::move(conversation), budget);
  if (done) {
    if (auto undelivered = undelivered_run(agent_session.agent(), context.env)) {
      return tl::unexpected(std::move(*undelivered));
    }
    return {};
  }
  if (const auto* fuse = done.error().get_if<KernelError::ChildTerminated>()) {
    end_with_child_fuse(*fuse, context);
  }
  return tl::unexpected(command_error_of(done.error()));
}

tl::expected<void, CommandError> run_chat(const ChatCommand& command, const Config& config,
                                          const ProgramContext& context) {
  auto work_folder = prepare_work_folder(command.workdir, false);
  if (!work_folder) return tl::unexpected(work_folder.error());
  TurnPolicy policy = turn_policy_for("general");
  std::vector<Skill> skills = policy.skills;
  auto settings = read_settings(command.model, *work_folder, std::move(policy), context);
  if (!settings) return tl::unexpected(settings.error());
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
  std::optional<std::vector<Message>> conversation = agent_session.stored_messages();
  if (!conversation) {
    conversation = agent_session.opening_messages("");
    conversation->pop_back();
  }
  agent_session.set_conversation(std::move(*conversation));
  context.out << "[chat] type exit to quit.\n";
  return run_chat_loop(context.in, context.out, agent_session.cancel_flag(),
                       [&](std::string message) -> tl::expected<void, CommandError> {
                         auto done = agent_session.send(std::move(message), budget_secs);
                         if (!done) return tl::unexpected(command_error_of(done.error()));
                         return {};
                       });
}

}  // namespace kavrik::cli
