#include "kavrik_agent/agent/turn_tracker.h"

#include <algorithm>
#include <array>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

constexpr std::uint64_t kRepeatNudgeStreak = 5;
constexpr std::uint64_t kMaxRepeatNudges = 3;
constexpr std::uint64_t kRepeatStopStreak = 8;
constexpr std::uint64_t kRepeatStopIdentical = 4;
constexpr std::uint64_t kMaxTargetNotices = 4;
constexpr std::uint64_t kTargetFailureCount = 3;
constexpr std::uint64_t kWebRepeatStreak = 6;
constexpr std::uint64_t kMaxWebRepeatNotices = 3;
constexpr std::size_t kWebResultKeyChars = 256;
constexpr std::uint64_t kTodoStreakLimit = 15;
constexpr std::uint64_t kTodoIdenticalLimit = 5;

// A tool not seen before is entered with 0. The reference stays valid while other tools are added,
// because a std::map does not move its elements.
std::uint64_t& tracker_count(std::map<std::string, std::uint64_t>& counts, std::string_view tool) {
  return counts.try_emplace(std::string(tool), 0).first->second;
}

}  // namespace

bool is_real_work_tool(std::string_view tool) {
  static constexpr auto kTools =
      tool_words({ToolName::finish, ToolName::run_bash, ToolName::edit_file, ToolName::create_file,
                  ToolName::append_file});
  return std::find(kTools.begin(), kTools.end(), tool) != kTools.end();
}

bool is_web_tool(std::string_view tool) {
  return is_any_tool(tool, {ToolName::web_search, ToolName::web_fetch, ToolName::web_search_multi});
}

RepeatVerdict repeat_call_verdict(TurnTracker& tracker, std::string_view tool,
                                  std::string_view arguments, bool stop_allowed) {
  const bool same_call = tracker.previous_call && tracker.previous_call->first == tool &&
                         tracker.previous_call->second == arguments;
  // Starts at 1 for a new call, so 2 means the same tool and arguments came twice in a row.
  tracker.identical_repeats = same_call ? tracker.identical_repeats + 1 : 1;
  tracker.previous_call = TurnTracker::Call(std::string(tool), std::string(arguments));

  // Another tool starts a new streak, but the nudges already spent stay spent.
  if (!tracker.streak_tool || *tracker.streak_tool != tool) {
    tracker.streak_tool = std::string(tool);
    tracker.same_tool_streak = 1;
    return {RepeatVerdict::Kind::fine, 1};
  }
  const std::uint64_t streak = ++tracker.same_tool_streak;
  // Five identical calls give a nudge on the fifth and set the streak back to 1, so the next
  // nudges come on calls 9 and 13.
  if (tracker.repeat_nudges < kMaxRepeatNudges && tracker.identical_repeats >= 2 &&
      streak >= kRepeatNudgeStreak) {
    ++tracker.repeat_nudges;
    tracker.same_tool_streak = 1;
    return {RepeatVerdict::Kind::nudge, streak};
  }
  // A call that meets these limits also meets the nudge limits, so a stop comes only after the
  // nudges are used up. In a run of identical calls the last nudge is on call 13, and the streak
  // reaches 8 on call 20.
  if (stop_allowed && streak >= kRepeatStopStreak &&
      tracker.identical_repeats >= kRepeatStopIdentical && !is_tool(tool, ToolName::finish)) {
    tracker.same_tool_streak = 1;
    return {RepeatVerdict::Kind::stop, streak};
  }
  return {RepeatVerdict::Kind::fine, streak};
}

TargetFailureVerdict count_repeat_target(TurnTracker& tracker, std::string_view tool,
                                         std::optional<std::string_view> missing_argument) {
  using Kind = TargetFailureVerdict::Kind;
  // Missing arguments have their own count and notice budget and do not add to failure_counts. The
  // count is not reset after a notice, so calls 2, 3, 4 and 5 without the argument each report
  // until the budget of four is gone.
  if (missing_argument) {
    const std::uint64_t count = ++tracker_count(tracker.missing_argument_counts, tool);
    if (tracker.missing_argument_notices < kMaxTargetNotices && count >= 2) {
      ++tracker.missing_argument_notices;
      return {Kind::missing_argument, std::string(*missing_argument), count};
    }
    return {};
  }
  std::uint64_t& failures = tracker_count(tracker.failure_counts, tool);
  const std::uint64_t count = ++failures;
  if (count < kTargetFailureCount) return {};
  // Edit failures report on each third failure without drawing on the shared notice budget.
  if (is_tool(tool, ToolName::edit_file)) {
    failures = 0;
    return {Kind::edit_failures, {}, 0};
  }
  if (tracker.failure_notices >= kMaxTargetNotices) return {};
  ++tracker.failure_notices;
  failures = 0;
  return {Kind::repeated_failure, {}, count};
}

// Clears both of the tool's counts so that later failures start from zero. The notices already
// given are not handed back.
void note_target_path(TurnTracker& tracker, std::string_view tool) {
  if (auto found = tracker.failure_counts.find(std::string(tool));
      found != tracker.failure_counts.end()) {
    found->second = 0;
  }
  tracker_count(tracker.missing_argument_counts, tool) = 0;
}

WebVerdict update_call_streaks(TurnTracker& tracker, std::string_view tool, std::string_view result,
                               bool found_nothing) {
  WebVerdict verdict;
  // Real work ends a run of repeated web results but leaves empty_web_streak as it is. Tools that
  // are neither kind touch no web counter.
  if (is_real_work_tool(tool)) {
    tracker.repeated_web_streak = 0;
    return verdict;
  }
  if (!is_web_tool(tool)) return verdict;
  if (found_nothing) {
    // True on exactly the second empty result in a row; the third and later ones do not set it
    // again.
    verdict.two_empty = ++tracker.empty_web_streak == 2;
  } else {
    tracker.empty_web_streak = 0;
  }
  // Results count as the same when their first 256 characters agree, and the match may be with an
  // earlier result, not just the previous one.
  std::string key = truncate_chars(result, kWebResultKeyChars);
  if (!tracker.seen_web_results.contains(key)) {
    tracker.seen_web_results.insert(std::move(key));
    tracker.repeated_web_streak = 0;
    return verdict;
  }
  const std::uint64_t repeated = ++tracker.repeated_web_streak;
  // One new result followed by six known ones reaches the limit. Clearing the set then makes the
  // next result count as new, even if it was seen before.
  if (tracker.web_repeat_notices < kMaxWebRepeatNotices && repeated >= kWebRepeatStreak) {
    verdict.repeated = repeated;
    tracker.repeated_web_streak = 0;
    ++tracker.web_repeat_notices;
    tracker.seen_web_results.clear();
  }
  return verdict;
}

std::optional<TodoVerdict> todo_streak_check(TurnTracker& tracker, std::string_view tool) {
  if (is_tool(tool, ToolName::todo)) {
    const std::uint64_t streak = ++tracker.todo_streak;
    if (tracker.identical_repeats > kTodoIdenticalLimit || streak >= kTodoStreakLimit) {
      tracker.todo_streak = 0;
      return TodoVerdict{tracker.identical_repeats, streak};
    }
    return std::nullopt;
  }
  if (is_real_work_tool(tool)) tracker.todo_streak = 0;
  return std::nullopt;
}

// Returns 1 on the third call of a tool and 2 on the tenth, which also restarts the count, so the
// pattern goes on with calls 13 and 20. The rest return 0.
int count_key_calls(TurnTracker& tracker, std::string_view tool) {
  std::uint64_t& calls = tracker_count(tracker.disabled_call_counts, tool);
  const std::uint64_t count = ++calls;
  if (count == 3) return 1;
  if (count >= 10) {
    calls = 0;
    return 2;
  }
  return 0;
}

void remember_last_call(TurnTracker& tracker, std::string_view tool, std::string_view arguments) {
  tracker.last_call = TurnTracker::Call(std::string(tool), std::string(arguments));
}

}  // namespace kavrik
