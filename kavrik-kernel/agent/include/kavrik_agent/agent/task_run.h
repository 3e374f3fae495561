#pragma once
// One task run over an agent session, as `kavrik run` carries it: the work
// folder, the task read from its file, the agent's settings, the time
// budget, a fresh task's checkpoint removal, the session's opening, the
// conversation it continues or starts, and the turn; and the opening of a
// chat (`kavrik chat`). The command line fills a request from its options
// and words the typed outcome.
//
// Threading: run_task_session blocks the calling thread until the turn has
// ended; the session's cancel flag may be set from any thread meanwhile.
// open_chat_session returns once the session is open.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent_env_settings.h"
#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_agent/agent/run_steps.h"
#include "kavrik_agent/agent/step_error.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/sessions/session_log.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The agent's settings for the work folder, made absolute.
using TaskSettingsReader = std::function<tl::expected<AgentEnvSettings, KernelError>(
    const std::filesystem::path& work_folder)>;

// What the session of a run or a chat opens with besides its settings.
struct RunSessionParts {
  // The session's skills, name, sink and turn loop; its settings are the
  // ones the run reads (`read_settings`), put in place of these.
  AgentSessionRequest opening;
  // Called once the session is open, before its conversation is set: where
  // the front end fits the session to its host (the watcher of its
  // interrupt key). May be empty.
  std::function<void(AgentSession& session)> on_open;
};

struct TaskRunRequest {
  // Made absolute and created with its parents; a failure reads "creating
  // <absolute path>" caused by the system's text.
  std::filesystem::path workdir;
  // The task's file (read_task_file).
  std::filesystem::path taskfile;
  // Must be set.
  TaskSettingsReader read_settings;
  // The --time-budget text the front end was given (parse_cli_time_budget
  // reads it after the settings, its line to `notes`); the task's own
  // phrase and the environment's budget are weighed by choose_time_budget.
  std::optional<std::string> time_budget;
  // How the conversation is chosen; `new_session` also removes the work
  // folder's checkpoint files once the time budget is chosen (the todo list
  // goes with the fresh conversation, AgentSession::set_task_conversation,
  // so a run that fails before it keeps both).
  RunConversationChoice conversation;
  RunSessionParts session;
  // Receives the run's own lines: the "[time-budget] …" lines before the
  // session opens and the "[RESUMED …" lines of the conversation's choice.
  // May be null: no such line is written.
  std::ostream* notes = nullptr;
};

// The step of a task run or a chat's opening that failed.
enum class TaskRunStep { work_folder, task, settings, checkpoint, open, turn };

struct TaskRunFailure {
  TaskRunStep step;
  // A step error for the work folder, the task and the checkpoint; the
  // kernel's error for the settings, the opening and the turn.
  std::variant<StepError, KernelError> error;

  // The failure's own text: the step error's message or the kernel
  // error's text.
  const std::string& text() const;
};

struct TaskRun {
  // The session that ran the turn; null when the run failed before it
  // opened. It is handed back also after a failed turn, whose helpers may
  // still hold threads.
  std::unique_ptr<AgentSession> session;
  // None when the turn ran to its end.
  std::optional<TaskRunFailure> failure;
};

// The steps in this order: the work folder; the task read; the settings;
// the time budget read and chosen (their lines to `notes`); with
// `conversation.new_session` the checkpoint files removed; the session
// opened (AgentSession::open) and handed to `on_open`; the conversation
// chosen (choose_run_conversation, the session's opening messages for a
// fresh one); AgentSession::run_task. The first failing step ends the run.
// `logs` must outlive the returned session.
TaskRun run_task_session(TaskRunRequest request, const Config& config, const EnvLookup& env,
                         SessionLogRegistry& logs);

// A chat (kavrik chat): the work folder made absolute and created (a
// failure is the system's text alone), the settings, the --time-budget
// text read (its line to `notes`, which may be null), the session opened
// and handed to `on_open`, and its conversation set
// (AgentSession::set_chat_conversation).
struct ChatRequest {
  std::filesystem::path workdir;
  // Must be set.
  TaskSettingsReader read_settings;
  std::optional<std::string> time_budget;
  RunSessionParts session;
  std::ostream* notes = nullptr;
};

struct ChatOpening {
  std::unique_ptr<AgentSession> session;
  // The budget of each of the chat's turns, from the --time-budget text.
  std::optional<double> budget_secs;
};

// Fails at the work folder, the settings or the opening. `logs` must
// outlive the returned session.
tl::expected<ChatOpening, TaskRunFailure> open_chat_session(ChatRequest request,
                                                            const Config& config,
                                                            const EnvLookup& env,
                                                            SessionLogRegistry& logs);

}  // namespace kavrik
