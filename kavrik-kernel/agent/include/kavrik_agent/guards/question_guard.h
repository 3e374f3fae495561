#pragma once
// QuestionGuard: one turn's guard against doing work nobody asked for. In a
// question turn it refuses file-changing tools (three times at most),
// refuses every call after twelve read-only calls in a row, and ends the
// turn once a text answer was given; a follow-up turn ends once it has made
// progress and reported. The turn loop asks it before and after every call
// and on a text-only reply, and does what the returned decision says; the
// guard only counts and words the texts.
//
// Threading: use from the thread that runs the turn. Created at the start
// of a turn, dropped at its end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <base/json.h>

#include "kavrik_agent/guards/command_record.h"

namespace kavrik {

enum class TurnMode { question, task, follow_up };

// The trace line and the record of the forced end of a turn.
inline constexpr std::string_view kWrapUpTrace =
    "[wrap-up] this turn is sufficient, forcing an end (Q&A repetition / dead-loop guard)";
inline constexpr std::string_view kWrapUpRecord = "[TASK_COMPLETE] answered, ending this turn";

// A call the guard does not let run.
struct BlockedCall {
  // Given back to the model in place of the tool's result.
  std::string tool_result;
  std::string trace;
  // A user message the loop appends right after the tool message.
  std::optional<std::string> reminder;
  // True for a question block: the tool-call event marks the call blocked.
  bool question_block = false;
};

// What the loop does with a text-only reply.
struct TextAnswerEnding {
  std::optional<std::string> trace;
  // Appended as a user message; the turn then wraps up.
  std::string note;
};

class QuestionGuard {
 public:
  // `anti_loop` off silences the streak nudge. The predicate classes run_bash
  // commands; it must outlive the guard's calls.
  QuestionGuard(TurnMode mode, bool anti_loop, CommandPredicate is_read_only_command);

  TurnMode mode() const { return mode_; }
  std::uint32_t read_only_streak() const { return streak_; }
  bool made_progress() const { return progress_; }
  // When set, the loop ends the turn at the start of its next iteration.
  bool wrap_up() const { return wrap_up_; }

  // Before a call runs. nullopt lets it run; finish always runs.
  std::optional<BlockedCall> before_call(std::string_view tool, std::size_t iteration);

  // After a call ran. `host_tools` are the turn's host tool names. Returns
  // the nudge to append as a user message, if one is due.
  std::optional<std::string> after_call(std::string_view tool, const base::Json& arguments,
                                        std::span<const std::string> host_tools);

  // A text reply without tool calls that the profile does not let end the
  // turn and that is not a repeat. nullopt: handle it like any other.
  std::optional<TextAnswerEnding> on_text_answer(std::size_t iteration);

 private:
  TurnMode mode_;
  bool anti_loop_;
  CommandPredicate is_read_only_command_;
  std::uint32_t streak_ = 0;
  std::uint32_t question_blocks_ = 0;
  std::uint32_t read_only_refusals_ = 0;
  bool progress_ = false;
  bool wrap_up_ = false;
};

}  // namespace kavrik
