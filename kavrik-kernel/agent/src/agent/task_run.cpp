/*
 * Takes a task from its request to a finished turn, and opens a chat session up to the point where
 * its first message can be sent. Both paths prepare the work folder first, because the settings
 * are read from it, then work out the time budget and open the session through one shared helper.
 * The first failure ends the path and is returned with the step it happened in. A task run also
 * reads its task file and, for a new session, clears the checkpoint before anything is opened.
 */
#include "kavrik_agent/agent/task_run.h"

#include <utility>

#include "kavrik_agent/guards/turn_policy.h"

namespace kavrik {
namespace {

// Any settings already in the opening parts are replaced. The on_open callback is optional and
// runs only for a session that did open, before the caller takes messages from it or starts a
// turn.
tl::expected<std::unique_ptr<AgentSession>, KernelError> open_run_session(
    AgentEnvSettings settings, RunSessionParts parts, const Config& config, const EnvLookup& env,
    SessionLogRegistry& logs) {
  parts.opening.settings = std::move(settings);
  auto session = AgentSession::open(std::move(parts.opening), config, env, logs);
  if (session && parts.on_open) parts.on_open(**session);
  return session;
}

// The session stays null for every failure up to the opening; a failed turn passes its session in,
// so the caller still gets it back.
TaskRun failed(TaskRunStep step, std::variant<StepError, KernelError> error,
               std::unique_ptr<AgentSession> session = nullptr) {
  return TaskRun{std::move(session), TaskRunFailure{step, std::move(error)}};
}

}  // namespace

const std::string& TaskRunFailure::text() const {
  if (const auto* step_error = std::get_if<StepError>(&error)) return step_error->message;
  return std::get<KernelError>(error).text();
}

TaskRun run_task_session(TaskRunRequest request, const Config& config, const EnvLookup& env,
                         SessionLogRegistry& logs) {
  auto work_folder = prepare_work_folder(request.workdir, true);
  if (!work_folder) return failed(TaskRunStep::work_folder, std::move(work_folder.error()));
  auto task = read_task_file(request.taskfile);
  if (!task) return failed(TaskRunStep::task, std::move(task.error()));
  auto settings = request.read_settings(*work_folder);
  if (!settings) return failed(TaskRunStep::settings, std::move(settings.error()));
  // The run's own lines go nowhere without a notes stream.
  std::ostream discarded(nullptr);
  std::ostream& notes = request.notes ? *request.notes : discarded;
  const auto cli_minutes = parse_cli_time_budget(request.time_budget, notes);
  // This has to come before the opening below, which moves the settings away.
  const std::optional<ChosenBudget> budget =
      choose_time_budget(*task, cli_minutes, settings->time_budget_secs, env);
  if (budget) notes << time_budget_line(*budget) << '\n';
  // A fresh task starts with no time spent: the checkpoint's elapsed-time
  // file goes with the checkpoint.
  if (request.conversation.new_session) {
    // A checkpoint that cannot be removed ends the run here, before a session exists.
    auto removed = remove_checkpoint_files(*work_folder);
    if (!removed) return failed(TaskRunStep::checkpoint, std::move(removed.error()));
  }

  auto opened =
      open_run_session(std::move(*settings), std::move(request.session), config, env, logs);
  if (!opened) return failed(TaskRunStep::open, std::move(opened.error()));
  std::unique_ptr<AgentSession> session = std::move(*opened);

  // The opening messages come from the session itself, so the conversation can only be chosen once
  // it is open.
  std::vector<Message> conversation = choose_run_conversation(
      request.conversation, session->sessions_folder(), *work_folder, *task,
      [&session](const std::string& text) { return session->opening_messages(text); }, notes);
  auto done = session->run_task(std::move(conversation), budget);
  if (!done) return failed(TaskRunStep::turn, std::move(done.error()), std::move(session));
  return TaskRun{std::move(session), std::nullopt};
}

// Unlike a task run, a chat has no task file, leaves the checkpoint files alone and takes its
// budget from the command line only.
tl::expected<ChatOpening, TaskRunFailure> open_chat_session(ChatRequest request,
                                                            const Config& config,
                                                            const EnvLookup& env,
                                                            SessionLogRegistry& logs) {
  auto work_folder = prepare_work_folder(request.workdir, false);
  if (!work_folder) {
    return tl::unexpected(TaskRunFailure{TaskRunStep::work_folder, std::move(work_folder.error())});
  }
  auto settings = request.read_settings(*work_folder);
  if (!settings) {
    return tl::unexpected(TaskRunFailure{TaskRunStep::settings, std::move(settings.error())});
  }
  std::ostream discarded(nullptr);
  const auto cli_minutes =
      parse_cli_time_budget(request.time_budget, request.notes ? *request.notes : discarded);
  ChatOpening opening;
  // The command line counts in minutes: 30 becomes 1800 seconds.
  if (cli_minutes) opening.budget_secs = *cli_minutes * 60;
  auto opened =
      open_run_session(std::move(*settings), std::move(request.session), config, env, logs);
  if (!opened) return tl::unexpected(TaskRunFailure{TaskRunStep::open, std::move(opened.error())});
  opening.session = std::move(*opened);
  opening.session->set_chat_conversation();
  return opening;
}

}  // namespace kavrik
