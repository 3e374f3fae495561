#pragma once
// The per-turn counters with which the turn loop notices a model going in
// circles: the same call repeated, one tool called over and over, a run of
// todo calls without real work, the same failure again and again, a
// disabled tool called anyway, web searches that find nothing or only what
// was seen before. Each operation updates the counters for one tool call
// and returns a verdict; the loop decides what a verdict leads to.
//
// The tracker knows tool names, argument texts and result texts only. One
// exists per turn, created empty at the start and dropped at the end.
//
// Threading: a plain value; use from the turn's thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kavrik {

struct TurnTracker {
  // (tool name, argument text).
  using Call = std::pair<std::string, std::string>;

  std::optional<Call> last_call;
  std::optional<std::string> streak_tool;
  std::optional<Call> previous_call;
  // Calls answered as unavailable (invalid name, disabled, not offered).
  std::map<std::string, std::uint64_t> disabled_call_counts;
  // Failed calls without a named missing argument.
  std::map<std::string, std::uint64_t> failure_counts;
  // Failed calls that miss an argument.
  std::map<std::string, std::uint64_t> missing_argument_counts;
  // Verdicts given from the failure counts (at most 4), shared by all tools.
  std::uint64_t failure_notices = 0;
  // Verdicts given from the missing-argument counts (at most 4).
  std::uint64_t missing_argument_notices = 0;
  std::uint64_t same_tool_streak = 0;
  // Nudges given by repeat_call_verdict (at most 3).
  std::uint64_t repeat_nudges = 0;
  // Calls in a row with the same name and argument text (1 for a fresh one).
  std::uint64_t identical_repeats = 0;
  std::uint64_t empty_web_streak = 0;
  std::uint64_t repeated_web_streak = 0;
  // Verdicts given from the repeated web streak (at most 3).
  std::uint64_t web_repeat_notices = 0;
  // The first 256 characters of each web result seen since the last reset.
  std::set<std::string> seen_web_results;
  // Todo calls since the last real-work call.
  std::uint64_t todo_streak = 0;
  // Kept for the loop: duplicate calls it refused this turn.
  std::uint64_t duplicates_blocked = 0;
  // Kept for the loop: read-only calls since the last progress.
  std::uint64_t read_only_streak = 0;
};

struct RepeatVerdict {
  enum class Kind { fine, nudge, stop };
  Kind kind = Kind::fine;
  // The same-tool streak after this call.
  std::uint64_t streak = 0;
  friend bool operator==(const RepeatVerdict&, const RepeatVerdict&) = default;
};

struct TargetFailureVerdict {
  enum class Kind { none, missing_argument, edit_failures, repeated_failure };
  Kind kind = Kind::none;
  // The missing argument's name (missing_argument only).
  std::string argument;
  // The count behind the verdict (missing_argument and repeated_failure).
  std::uint64_t count = 0;
  friend bool operator==(const TargetFailureVerdict&, const TargetFailureVerdict&) = default;
};

struct WebVerdict {
  // The repeated web streak that triggered a notice.
  std::optional<std::uint64_t> repeated;
  // Set on the call that makes two empty web results in a row.
  bool two_empty = false;
  friend bool operator==(const WebVerdict&, const WebVerdict&) = default;
};

struct TodoVerdict {
  std::uint64_t identical_repeats = 0;
  std::uint64_t todo_count = 0;
  friend bool operator==(const TodoVerdict&, const TodoVerdict&) = default;
};

// finish, run_bash, edit_file, create_file, append_file.
bool is_real_work_tool(std::string_view tool);
// web_search, web_fetch, web_search_multi.
bool is_web_tool(std::string_view tool);

// A nudge at a same-tool streak of 5 with identical repeats (three nudges
// per turn at most), then a stop at 8 when `stop_allowed`, never for
// "finish".
RepeatVerdict repeat_call_verdict(TurnTracker& tracker, std::string_view tool,
                                  std::string_view arguments, bool stop_allowed);

// For a failed call: missing-argument counts (a verdict from the 2nd on,
// four per turn) or failure counts (edit_file every 3rd failure; other
// tools a repeated failure at 3, four per turn).
TargetFailureVerdict count_repeat_target(TurnTracker& tracker, std::string_view tool,
                                         std::optional<std::string_view> missing_argument);

// For a call that did not fail: clears the tool's two failure counts.
void note_target_path(TurnTracker& tracker, std::string_view tool);

// Web streaks: two empty results in a row, and the same result seen again
// six times in a row (three notices per turn). Real-work tools reset the
// repeated streak; other tools change nothing.
WebVerdict update_call_streaks(TurnTracker& tracker, std::string_view tool, std::string_view result,
                               bool found_nothing);

// A todo streak verdict at 15 todo calls without real work, or when the
// identical repeats are above 5.
std::optional<TodoVerdict> todo_streak_check(TurnTracker& tracker, std::string_view tool);

// Calls of a tool that is not available: 1 on its 3rd call, 2 on its 10th
// (which restarts the count), 0 otherwise.
int count_key_calls(TurnTracker& tracker, std::string_view tool);

void remember_last_call(TurnTracker& tracker, std::string_view tool, std::string_view arguments);

}  // namespace kavrik
