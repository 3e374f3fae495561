#pragma once
// What session/load does with a stored coding session before it answers:
// it mends a turn that kavrik left while a permission question was open
// (the question in "<id>.asking.json", the turn's messages in
// "<id>.state.json"), and it rebuilds the session updates that show the
// stored conversation to the client again: the user's words, the agent's
// answers, its tool calls (ids "hist_1", "hist_2", ... from the start of
// every load) with their results, and last the plan of the session's todo
// list.
//
// Threading: plain functions on the session's files; call them from the
// connection's thread, never while a turn of the session runs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik::coding {

// The results given to the calls of a turn stopped at a permission
// question: before the asked call, the asked call, after it.
inline constexpr std::string_view kInterruptedCallText =
    "[interrupted: kavrik stopped before this call's result was saved; what it did is unknown. "
    "Check before repeating it.]";
inline constexpr std::string_view kAskedCallText =
    "[not run: kavrik stopped while this call was waiting for the user's permission, so nothing "
    "was done. If the user wants it now, make this same call again; they will be asked again.]";
inline constexpr std::string_view kLaterCallText =
    "[not run: kavrik stopped before this call started, so nothing was done.]";

// True for 1 to 128 ASCII letters, digits, "-" and "_".
bool is_kavrik_session_id(std::string_view id);

// Mends the turn the question file names, when the state file ends with the
// assistant message that made the asked call: one tool result per call of
// that message, the conversation saved as "<id>.json" (old images pruned)
// and "status" "interrupted" with "msgs" merged into the meta record. The
// question file is removed whenever it could be read. True when a turn was
// mended. Write failures are ignored.
bool repair_turn_stopped_at_question(const std::filesystem::path& sessions_dir,
                                     const std::string& id);

// The replay of a stored conversation: every update is decided (which
// message shows, the hist_N ids, how each call ended) when the list is
// made, before anything is sent; the record of an update is built only when
// it is asked for, so that a long conversation's updates are never all held
// at once. The list points into the conversation it was made from, which
// must stay alive and unchanged (moving its vector is fine) while the list
// is used. The updates: the user's words, the agent's answers, its tool
// calls with their results, then the plan of the todo list in `state_dir`
// when it holds items; `cwd` resolves the paths of locations and diffs.
class ReplayList {
 public:
  ReplayList(const std::vector<Message>& conversation, const std::filesystem::path& state_dir,
             std::string cwd);

  std::size_t size() const { return steps_.size(); }
  // The session update at `index` (< size()).
  base::Json update(std::size_t index) const;

  enum class StepKind : std::uint8_t { user_text, agent_text, call, result, unanswered, plan };
  struct Step {
    StepKind kind = StepKind::user_text;
    // user_text, agent_text: the text shown.
    std::string_view text;
    // call, result, unanswered: the call's number and the call.
    std::uint64_t number = 0;
    const FunctionCall* call = nullptr;
    // result: the stored result.
    const Message* result = nullptr;
  };

 private:
  std::vector<Step> steps_;
  std::vector<TodoItem> todo_;
  std::string cwd_;
};

// Every update of the replay list, in order.
std::vector<base::Json> replay_updates(const std::vector<Message>& conversation,
                                       const std::filesystem::path& state_dir,
                                       std::string_view cwd);

}  // namespace kavrik::coding
