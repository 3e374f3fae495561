#pragma once
// The steps of a run (`kavrik run`, and the parts `kavrik chat` and the other
// front ends share) around its agent session: the work folder, the task
// file, the choice of the time budget, the removal of an old checkpoint and
// the choice of the conversation. The settings come from
// agent_env_settings (agent_env_settings.h); run_task_session (task_run.h)
// carries a whole task run through these steps.
//
// Threading: plain functions on the calling thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/step_error.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The folder made absolute against the current directory (links not
// resolved) and created with its parents. Errors: "cannot make an empty
// path absolute"; the creation failure under "creating <absolute path>"
// when `with_context`, else the system's text alone.
tl::expected<std::filesystem::path, StepError> prepare_work_folder(
    const std::filesystem::path& workdir, bool with_context);

// The largest task file a run reads: 1 MiB.
inline constexpr std::uint64_t kMaxTaskFileBytes = std::uint64_t{1} << 20;

// The task file's text (byte-order marks honoured). Only a regular file of
// at most kMaxTaskFileBytes is read, and opening it never blocks. Errors:
// "cannot make an empty path absolute"; "reading <path as given>" caused by
// the system's text, "the task file is not a regular file" or "the task
// file is larger than 1048576 bytes".
tl::expected<std::string, StepError> read_task_file(const std::filesystem::path& taskfile);

struct ChosenBudget {
  double minutes = 0;
  // "time limit of 40 min found in the prompt", "CLI time limit 90 min" or
  // "environment time limit 90 min".
  std::string source;
};

// The first that applies: a time phrase in the task (unless
// AGENT_TIME_BUDGET_PARSE is exactly "0"), the --time-budget minutes above
// 0, AGENT_TIME_BUDGET_SEC above 0; none otherwise.
std::optional<ChosenBudget> choose_time_budget(std::string_view task,
                                               std::optional<double> cli_minutes,
                                               std::optional<double> env_seconds,
                                               const EnvLookup& env);

// "[time-budget] <source> — <duration>".
std::string time_budget_line(const ChosenBudget& budget);

// Removes .agent_state.json and then .agent_state.meta.json of the folder
// when they exist; the first failure is the error.
tl::expected<void, StepError> remove_checkpoint_files(const std::filesystem::path& work_folder);

// What a run continues: a new run nothing. With `append`, the named
// session's conversation, else the work folder's checkpoint, with the task
// appended; without, the checkpoint as it is, else the named session's
// conversation with kContinueSessionText appended.
struct RunConversationChoice {
  bool new_session = false;
  bool append = false;
  std::optional<std::string> session;
};

// The conversation a run continues or starts, printing the "[RESUMED …]"
// line that names what was resumed to `out`. `start` builds a fresh
// conversation for the task (system prompt and task message): a new run's,
// and that of a run with nothing to resume.
std::vector<Message> choose_run_conversation(
    const RunConversationChoice& choice, const std::filesystem::path& sessions_folder,
    const std::filesystem::path& work_folder, const std::string& task,
    const std::function<std::vector<Message>(const std::string& task)>& start, std::ostream& out);

// A run has no person to read the reply: after a turn that stopped at its
// request cap ("the run stopped at its limit of N model requests without
// finishing"), on a silent model ("the run stopped: no reply from MODEL
// within N s") or without its deliverable ("the run finished without its
// deliverable: REASON") the run fails with that text; none otherwise.
std::optional<StepError> undelivered_run(const Agent& agent, const EnvLookup& env);

// The user message of a run that resumes a stored session.
inline constexpr std::string_view kContinueSessionText =
    "Continue the previous conversation: complete or answer the current request.";

}  // namespace kavrik
