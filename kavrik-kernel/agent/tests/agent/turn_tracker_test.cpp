#include "kavrik_agent/agent/turn_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrik {
namespace {

using RK = RepeatVerdict::Kind;
using TK = TargetFailureVerdict::Kind;

// Returns the verdicts in call order. The counts stay in the tracker, so a later batch carries on
// where the previous one stopped.
std::vector<RepeatVerdict> repeat_calls(TurnTracker& tracker, int times, std::string_view tool,
                                        std::string_view args, bool stop_allowed = true) {
  std::vector<RepeatVerdict> verdicts;
  for (int i = 0; i < times; ++i) {
    verdicts.push_back(repeat_call_verdict(tracker, tool, args, stop_allowed));
  }
  return verdicts;
}

// The nudge on call 5 sets the streak back to 1, so call 6 reports 2. identical_repeats is a
// separate count that the nudge leaves alone, hence 6 at the end.
TEST(RepeatCallVerdictTest, NudgeAtFiveThenAFreshCount) {
  TurnTracker tracker;
  EXPECT_EQ(repeat_calls(tracker, 6, "read_file", "{\"path\":\"a\"}"),
            (std::vector<RepeatVerdict>{{RK::fine, 1},
                                        {RK::fine, 2},
                                        {RK::fine, 3},
                                        {RK::fine, 4},
                                        {RK::nudge, 5},
                                        {RK::fine, 2}}));
  EXPECT_EQ(tracker.identical_repeats, 6u);
}

TEST(RepeatCallVerdictTest, StopsOnlyAfterThreeNudgesAndNeverFinish) {
  TurnTracker tracker;
  repeat_calls(tracker, 4, "list_dir", "{}");
  for (int nudge = 0; nudge < 3; ++nudge) {
    EXPECT_EQ(repeat_call_verdict(tracker, "list_dir", "{}", true).kind, RK::nudge);
    // After a nudge the streak is 1, so three calls bring it to 4 and the next one nudges again.
    // The filler is skipped after the last nudge to leave the streak at 1.
    if (nudge < 2) repeat_calls(tracker, 3, "list_dir", "{}");
  }
  EXPECT_EQ(tracker.repeat_nudges, 3u);
  // With three nudges spent, reaching 5 no longer nudges. Seven calls take the streak from 1 to 8,
  // where the stop comes and sets it back to 1.
  auto verdicts = repeat_calls(tracker, 7, "list_dir", "{}");
  EXPECT_EQ(verdicts[5], (RepeatVerdict{RK::fine, 7}));
  EXPECT_EQ(verdicts[6], (RepeatVerdict{RK::stop, 8}));
  EXPECT_EQ(tracker.same_tool_streak, 1u);

  // Stopping not allowed: the count just grows.
  TurnTracker quiet = tracker;
  // The copy starts at a streak of 1, so eight more calls end at 9, past the point where a stop
  // would have come.
  EXPECT_EQ(repeat_calls(quiet, 8, "list_dir", "{}", false).back(), (RepeatVerdict{RK::fine, 9}));

  TurnTracker finishing;
  // Presetting the nudges leaves the stop as the next step, and eight finish calls still get none.
  finishing.repeat_nudges = 3;
  EXPECT_EQ(repeat_calls(finishing, 8, "finish", "{}").back(), (RepeatVerdict{RK::fine, 8}));
}

// The streak counts calls to the same tool whatever the arguments, so it climbs to 20, past both
// limits. The verdict stays fine because identical_repeats goes back to 1 with each new argument
// text.
TEST(RepeatCallVerdictTest, DifferentArgumentsNeverNudgeOrStop) {
  TurnTracker tracker;
  for (int i = 0; i < 20; ++i) {
    const RepeatVerdict verdict =
        repeat_call_verdict(tracker, "read_file", "{\"path\":\"" + std::to_string(i) + "\"}", true);
    EXPECT_EQ(verdict.kind, RK::fine);
    EXPECT_EQ(verdict.streak, static_cast<std::uint64_t>(i + 1));
  }
  EXPECT_EQ(tracker.identical_repeats, 1u);
}

// Edit failures are reported on every third call and use none of the shared notices. For run_bash,
// one notice per three calls would make ten in 30, but the budget ends them at four, each
// reporting a count of 3.
TEST(CountRepeatTargetTest, EditFailuresEveryThirdAndFourNoticesForOthers) {
  TurnTracker tracker;
  std::vector<int> edit_verdicts;
  for (int i = 1; i <= 9; ++i) {
    if (count_repeat_target(tracker, "edit_file", std::nullopt).kind == TK::edit_failures) {
      edit_verdicts.push_back(i);
    }
  }
  EXPECT_EQ(edit_verdicts, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(tracker.failure_notices, 0u);

  int repeated = 0;
  for (int i = 0; i < 30; ++i) {
    const TargetFailureVerdict verdict = count_repeat_target(tracker, "run_bash", std::nullopt);
    if (verdict.kind == TK::repeated_failure) {
      EXPECT_EQ(verdict.count, 3u);
      ++repeated;
    }
  }
  EXPECT_EQ(repeated, 4);
  // The notices are shared: another tool gets none now.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(count_repeat_target(tracker, "read_file", std::nullopt).kind, TK::none);
  }
}

// The first miss passes silently, misses 2 to 5 are reported with their count, and 6 to 8 give
// nothing.
TEST(CountRepeatTargetTest, MissingArgumentCountsTwoToFiveThenNothing) {
  TurnTracker tracker;
  std::vector<std::uint64_t> counts;
  for (int i = 0; i < 8; ++i) {
    const TargetFailureVerdict verdict =
        count_repeat_target(tracker, "create_file", std::string_view("path"));
    if (verdict.kind == TK::missing_argument) {
      EXPECT_EQ(verdict.argument, "path");
      counts.push_back(verdict.count);
    }
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 3, 4, 5}));
}

TEST(NoteTargetPathTest, ClearsBothCountsOfTheTool) {
  TurnTracker tracker;
  count_repeat_target(tracker, "run_bash", std::nullopt);
  count_repeat_target(tracker, "run_bash", std::nullopt);
  // Naming an argument counts towards the missing-argument total, while nullopt counts a plain
  // failure.
  count_repeat_target(tracker, "run_bash", std::string_view("command"));
  note_target_path(tracker, "run_bash");
  EXPECT_EQ(tracker.failure_counts.at("run_bash"), 0u);
  EXPECT_EQ(tracker.missing_argument_counts.at("run_bash"), 0u);
  note_target_path(tracker, "read_file");
  // For a tool with no earlier failure, the reset adds no failure entry but does create a zero
  // missing-argument entry.
  EXPECT_FALSE(tracker.failure_counts.contains("read_file"));
  EXPECT_EQ(tracker.missing_argument_counts.at("read_file"), 0u);
  // Two failures were counted before the reset, so without it this would be the third and would
  // give a notice.
  EXPECT_EQ(count_repeat_target(tracker, "run_bash", std::nullopt).kind, TK::none);
}

TEST(UpdateCallStreaksTest, EmptySearchesAndRepeatedResults) {
  TurnTracker tracker;
  EXPECT_FALSE(update_call_streaks(tracker, "web_search", "no results 1", true).two_empty);
  EXPECT_TRUE(update_call_streaks(tracker, "web_search", "no results 2", true).two_empty);
  // Reporting two empty searches restarts that count, so the third is again a first one.
  EXPECT_FALSE(update_call_streaks(tracker, "web_search", "no results 3", true).two_empty);
  EXPECT_FALSE(update_call_streaks(tracker, "web_fetch", "page", false).two_empty);
  EXPECT_EQ(tracker.empty_web_streak, 0u);

  // The same page seen again: a notice on the sixth repeat in a row.
  std::vector<std::uint64_t> notices;
  // "page" was already seen once above, so pass 0 is the first repeat and pass 5 the sixth.
  for (int i = 0; i < 7; ++i) {
    if (auto r = update_call_streaks(tracker, "web_fetch", "page", false).repeated) {
      notices.push_back(*r);
    }
  }
  EXPECT_EQ(notices, (std::vector<std::uint64_t>{6}));
  EXPECT_EQ(tracker.web_repeat_notices, 1u);
  // The seen set was emptied by the notice, so "page" is new again.
  EXPECT_EQ(tracker.repeated_web_streak, 0u);

  // Only the first 256 characters matter.
  update_call_streaks(tracker, "web_search", std::string(256, 'x') + "a", false);
  // The two texts differ only in character 257, so the second counts as a repeat of the first.
  update_call_streaks(tracker, "web_search", std::string(256, 'x') + "b", false);
  EXPECT_EQ(tracker.repeated_web_streak, 1u);
  update_call_streaks(tracker, "create_file", "done", false);
  EXPECT_EQ(tracker.repeated_web_streak, 0u);
  update_call_streaks(tracker, "read_file", "x", false);
  EXPECT_EQ(tracker.repeated_web_streak, 0u);
}

TEST(TodoStreakCheckTest, FifteenTodoCallsWithoutWork) {
  TurnTracker tracker;
  for (int i = 1; i <= 14; ++i) {
    repeat_call_verdict(tracker, "todo", "{\"i\":" + std::to_string(i) + "}", true);
    EXPECT_EQ(todo_streak_check(tracker, "todo"), std::nullopt);
    EXPECT_EQ(todo_streak_check(tracker, "read_file"), std::nullopt);
  }
  repeat_call_verdict(tracker, "todo", "{\"i\":15}", true);
  EXPECT_EQ(todo_streak_check(tracker, "todo"), (TodoVerdict{1, 15}));
  EXPECT_EQ(tracker.todo_streak, 0u);

  todo_streak_check(tracker, "todo");
  // Creating a file counts as work and clears the streak of 1 left by the line above.
  todo_streak_check(tracker, "create_file");
  EXPECT_EQ(tracker.todo_streak, 0u);

  // Six identical todo calls in a row.
  TurnTracker same;
  std::optional<TodoVerdict> verdict;
  // The loop ends at the first verdict, so {6, 6} also shows that none came earlier. The nudge on
  // the fifth call does not disturb the identical count.
  for (int i = 0; i < 6 && !verdict; ++i) {
    repeat_call_verdict(same, "todo", "{}", true);
    verdict = todo_streak_check(same, "todo");
  }
  EXPECT_EQ(verdict, (TodoVerdict{6, 6}));
}

TEST(CountKeyCallsTest, ThirdAndTenthCall) {
  TurnTracker tracker;
  std::vector<int> results;
  for (int i = 0; i < 13; ++i) results.push_back(count_key_calls(tracker, "web_search"));
  // Call 3 gives 1 and call 10 gives 2, after which the count restarts: call 13 is the third of
  // the new round and gives 1 again.
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1}));
}

TEST(TurnTrackerTest, RememberLastCall) {
  TurnTracker tracker;
  remember_last_call(tracker, "read_file", "{\"path\":\"a\"}");
  EXPECT_EQ(tracker.last_call, (TurnTracker::Call{"read_file", "{\"path\":\"a\"}"}));
  // Just one call is kept, so the second replaces the first.
  remember_last_call(tracker, "list_dir", "{}");
  EXPECT_EQ(tracker.last_call, (TurnTracker::Call{"list_dir", "{}"}));
}

}  // namespace
}  // namespace kavrik
