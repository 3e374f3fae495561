#include "kavrik_cli/agent_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <base/clock.h>

#include <kavrik_kernel/agent/ollama_server.h>
#include <kavrik_kernel/agent/opening_prompt.h>
#include <kavrik_kernel/config/agent_home.h>
#include <kavrik_kernel/decider/decider_mode.h>
#include <kavrik_kernel/guards/turn_policy.h>
#include <kavrik_kernel/sessions/session_files.h>

#include "kavrik_cli/chat_loop.h"
#include "kavrik_cli/run_steps.h"
#include "kavrik_cli/session_setup.h"

namespace kavrik::cli {
namespace fs = std::filesystem;
namespace {

CommandError command_error_of(const KernelError& error) { return CommandError{error.text(), {}}; }

// AGENT_SYSTEM_FILE is a path: its bytes need not be UTF-8.
std::optional<std::string> raw_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// What run and chat have in common up to the first turn.
struct AgentSession {
  Agent agent;
  std::optional<std::string> session;
  fs::path sessions_folder;
  std::shared_ptr<SessionLog> session_log;
};

struct SessionRequest {
  std::string model;
  fs::path work_folder;
  TurnPolicy policy;
  RunEnvSettings values;
  std::optional<std::string> session;
};

// Steps shared by run and chat from the engine check to the "[engine]"
// line and the session log.
tl::expected<AgentSession, CommandError> set_up_agent(SessionRequest request, const Config& config,
                                                      const ProgramContext& context,
                                                      SessionLogRegistry& logs) {
  ensure_engine_ready(context.env, config, context.out);
  std::optional<std::string> decider;
  if (!request.values.child_sandbox && request.policy.decider_line) {
    decider = describe_decider_mode(config.decider);
  }
  std::vector<Skill> skills = request.policy.skills;
  auto built = build_agent(agent_settings_for(request.values, request.model, request.work_folder,
                                              std::move(request.policy)),
                           config, context.env);
  if (!built) return tl::unexpected(command_error_of(built.error()));
  install_cli_event_printer(*built, context.out, context.err);
  install_policy_skills(*built, std::move(skills));
  if (decider) context.out << "[decider] " << *decider << '\n';
  if (context.start_interrupt_watcher) context.start_interrupt_watcher(built->cancel);
  context.out << "[engine] " << built->engine_line << '\n';
  AgentSession session{std::move(*built), request.session, agent_home_dir(context.env) / "sessions",
                       nullptr};
  if (session.session) {
    session.session_log = open_session_log(logs, session.sessions_folder, *session.session,
                                           context.env("AGENT_SESSION_LOG"));
    attach_session_log(session.agent, session.session_log);
  }
  return session;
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
  const TurnRunner& run_turn = context.run_turn;
  auto work_folder = prepare_work_folder(command.workdir, true);
  if (!work_folder) return tl::unexpected(work_folder.error());
  auto task = read_task_file(command.taskfile);
  if (!task) return tl::unexpected(task.error());
  auto values = read_run_env_settings(context.env, raw_variable);
  if (!values) return tl::unexpected(command_error_of(values.error()));
  TurnPolicy policy = turn_policy_for(command.policy);
  const auto cli_minutes = parse_cli_time_budget(
      command.time_budget ? std::optional<std::string_view>(*command.time_budget) : std::nullopt,
      context.out);
  const auto budget = choose_time_budget(*task, cli_minutes, values->time_budget_sec, context.env);
  if (budget) context.out << time_budget_line(*budget) << '\n';
  if (command.new_session) {
    auto removed = remove_checkpoint_files(*work_folder);
    if (!removed) return tl::unexpected(removed.error());
  }
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  auto session = set_up_agent(
      SessionRequest{command.model, *work_folder, std::move(policy), *values, command.session},
      config, context, logs);
  if (!session) return tl::unexpected(session.error());
  std::vector<Message> conversation = choose_run_conversation(
      {command.new_session, command.append, command.session}, session->sessions_folder,
      *work_folder, *task,
      [&](const std::string& text) { return opening_messages(session->agent, text, context.env); },
      context.out);
  if (conversation.size() == 2) {
    std::error_code ignored;
    fs::remove(*work_folder / "todo.json", ignored);
  }
  std::optional<double> budget_secs;
  if (budget) budget_secs = budget->minutes * 60;
  auto done = run_turn(session->agent, std::move(conversation), command.session, budget_secs);
  if (done) return {};
  if (const auto* fuse = done.error().get_if<KernelError::ChildTerminated>()) {
    end_with_child_fuse(*fuse, context);
  }
  return tl::unexpected(command_error_of(done.error()));
}

tl::expected<void, CommandError> run_chat(const ChatCommand& command, const Config& config,
                                          const ProgramContext& context) {
  const TurnRunner& run_turn = context.run_turn;
  auto work_folder = prepare_work_folder(command.workdir, false);
  if (!work_folder) return tl::unexpected(work_folder.error());
  auto values = read_run_env_settings(context.env, raw_variable);
  if (!values) return tl::unexpected(command_error_of(values.error()));
  const auto cli_minutes = parse_cli_time_budget(
      command.time_budget ? std::optional<std::string_view>(*command.time_budget) : std::nullopt,
      context.out);
  std::optional<double> budget_secs;
  if (cli_minutes) budget_secs = *cli_minutes * 60;
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  auto session = set_up_agent(SessionRequest{command.model, *work_folder,
                                             turn_policy_for("general"), *values, command.session},
                              config, context, logs);
  if (!session) return tl::unexpected(session.error());
  std::optional<std::vector<Message>> conversation;
  if (command.session) {
    conversation = load_session_messages(session->sessions_folder, *command.session);
  }
  if (!conversation) {
    conversation = opening_messages(session->agent, "", context.env);
    conversation->pop_back();
  }
  context.out << "[chat] type exit to quit.\n";
  Agent& agent = session->agent;
  return run_chat_loop(context.in, context.out, agent.cancel,
                       [&](std::string message) -> tl::expected<void, CommandError> {
                         conversation->push_back(Message::user(std::move(message)));
                         auto done = run_turn(agent, std::move(*conversation), command.session,
                                              budget_secs);
                         if (!done) return tl::unexpected(command_error_of(done.error()));
                         conversation = std::move(*done);
                         return {};
                       });
}

}  // namespace kavrik::cli
