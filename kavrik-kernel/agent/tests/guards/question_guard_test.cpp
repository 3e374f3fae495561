/*
 * Pins the exact texts and thresholds with which QuestionGuard stops a turn from drifting into
 * tool work instead of an answer. A guard is built with a turn mode, a switch and a predicate for
 * read-only commands, and the tests then drive it as a turn would: before_call may refuse a call,
 * after_call counts it and may return a nudge, and on_text_answer may close the turn. These counts
 * live inside the guard, so the order of calls within a test matters and a fresh guard is needed
 * to start over. The first tests cover how injected notes are told apart from other text.
 */
#include "kavrik_agent/guards/question_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrik_conversation/chat/injected_notes.h"

namespace kavrik {
namespace {

// Judges by the first two characters alone. "ls -la" therefore counts as read-only and "make" does
// not, which is the split the streak test relies on.
bool reads_only(std::string_view command) { return command.starts_with("ls"); }

const base::Json kNoArguments = base::Json::object();

TEST(InjectedNoteTest, KnowsEveryPrefixAndTheSummaryMark) {
  // All rows but the last match at their very start. The last one carries the summary mark in
  // mid-text and must still be recognized.
  for (const char* text :
       {"\u26A0\uFE0F Reminder", "[ledger] x", "\u23F1 Stopped", "Hint: x", "Continue: x",
        "[blocked: x]", "Your answer is already sufficient; x",
        "Continue the previous conversation", "[parallel-dispatch] x",
        "If the user's instruction is done, say so in one line and stop. Otherwise make the next "
        "tool call.",
        "Your reply reports the follow-up; the turn ends here. Do not repeat the output.",
        "Some words [Earlier context summary] more"}) {
    EXPECT_TRUE(is_injected_note(text)) << text;
  }
  // Each row misses by one detail: the colon, a leading space, the U+FE0F selector after the
  // warning sign, the capital letter, or a prefix that is not at the start.
  for (const char* text :
       {"", "Hint", " Hint: x", "\u26A0 no variation selector", "hint: x", "Please continue: x"}) {
    EXPECT_FALSE(is_injected_note(text)) << text;
  }
  // The summary mark is found by position-free search in is_injected_note, but it is no prefix, so
  // this narrower check has to reject it.
  EXPECT_FALSE(starts_with_note_prefix("x [Earlier context summary]"));
}

TEST(InjectedNoteTest, HostAutomationHint) {
  EXPECT_EQ(format_host_automations(
                {{"app.send_invoice", "Send invoice"}, {"app.weekly_report", "Weekly report"}}),
            "Hint: \"Send invoice\" is the app's automation app.send_invoice; \"Weekly report\" "
            "is the app's automation app.weekly_report. If the user wants it run or wants its "
            "result, call it; it runs now.");
  // The generated hint has to be recognized as a note, otherwise history queries would take it for
  // something the user wrote.
  EXPECT_TRUE(is_injected_note(format_host_automations({{"a.b", "B"}})));
}

// The guard gives way after three blocks, so a model that insists is not held up forever. Blocking
// and wrap_up are separate: wrap_up turns true at block two, while a third call is still refused.
TEST(QuestionGuardTest, BlocksFileChangesThreeTimesAndWrapsUpAtTheSecond) {
  QuestionGuard guard(TurnMode::question, true, reads_only);
  const std::vector<std::string> tools = {"create_file", "append_file", "delete_file", "edit_file"};
  auto first = guard.before_call(tools[0], 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tool_result,
            "[blocked: the user is asking a question; create_file is not needed. Answer the user "
            "directly in text.]");
  EXPECT_EQ(first->trace, "[4] \u26A0\uFE0F Q&A guard: blocked create_file (question, not a task)");
  EXPECT_EQ(first->reminder,
            "\u26A0\uFE0F Reminder (1): the user is asking a question or making small talk, not "
            "setting a task. Your text answer is already sufficient. CALL "
            "finish(summary=your answer) NOW to end this turn. Do not repeat the same text and do "
            "not call any tool.");
  // Marks a refusal made because the turn is a question; the idle-streak refusal in a later test
  // leaves it false.
  EXPECT_TRUE(first->question_block);
  EXPECT_FALSE(guard.wrap_up());

  auto second = guard.before_call(tools[1], 5);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->reminder->starts_with("\u26A0\uFE0F Reminder (2):"));
  EXPECT_TRUE(guard.wrap_up());
  EXPECT_TRUE(guard.before_call(tools[2], 6));
  // Three blocks are spent by now, so this file change goes through even though the mode is still
  // question.
  EXPECT_FALSE(guard.before_call(tools[3], 7));
  EXPECT_FALSE(guard.before_call("finish", 8));
}

// With no streak built up, a question turn may still run commands and read files. In the task and
// follow_up modes even create_file passes.
TEST(QuestionGuardTest, OtherToolsAndOtherModesRun) {
  QuestionGuard question(TurnMode::question, true, reads_only);
  EXPECT_FALSE(question.before_call("run_bash", 1));
  EXPECT_FALSE(question.before_call("read_file", 1));
  for (const TurnMode mode : {TurnMode::task, TurnMode::follow_up}) {
    QuestionGuard guard(mode, true, reads_only);
    EXPECT_FALSE(guard.before_call("create_file", 1));
  }
}

TEST(QuestionGuardTest, ReadOnlyStreakNudgesAtEightAndRefusesFromTheThirteenth) {
  QuestionGuard guard(TurnMode::question, true, reads_only);
  std::vector<std::optional<std::string>> nudges;
  // before_call checks the streak and after_call raises it, so call 12 is still allowed with a
  // streak of 11 and call 13 meets a streak of 12.
  for (int i = 1; i <= 12; ++i) {
    ASSERT_FALSE(guard.before_call("read_file", i)) << i;
    nudges.push_back(guard.after_call("read_file", kNoArguments, {}));
  }
  // Index 7 is the eighth call. The nudge appears there alone, not again on calls 9 to 12.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(nudges[i].has_value(), i == 7) << i;
  EXPECT_EQ(nudges[7],
            "\u26A0\uFE0F You have made 8 read-only calls on this question without answering. "
            "Answer now with what you have. If the answer needs something you could not find or "
            "run, say what it is and which command the user should run.");

  // This refused call gets no after_call, so the streak stays at 12 and the refusal is counted
  // separately in the trace.
  auto refused = guard.before_call("run_bash", 13);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->tool_result,
            "[blocked: 12 read-only calls on a question; the answer is due. run_bash will not "
            "run. Reply in text with what you have.]");
  EXPECT_EQ(refused->trace,
            "[13] \u26A0\uFE0F idle streak: 12 read-only calls on a question, 1 refused "
            "(run_bash)");
  EXPECT_FALSE(refused->question_block);
  EXPECT_FALSE(guard.wrap_up());
  // finish must pass even beyond the limit, since it is the way to end the turn. The second
  // refusal, not the first, then sets wrap_up.
  EXPECT_FALSE(guard.before_call("finish", 14));
  ASSERT_TRUE(guard.before_call("read_file", 14));
  EXPECT_TRUE(guard.wrap_up());
}

// With the second constructor argument false, the eighth call, which otherwise brings the nudge,
// returns nothing.
TEST(QuestionGuardTest, NudgeNeedsTheAntiLoopInterventions) {
  QuestionGuard guard(TurnMode::question, false, reads_only);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(guard.after_call("read_file", kNoArguments, {}));
}

// The streak is counted in a task turn too. Read-only calls raise it, while a call that may change
// something sets it back to 0.
TEST(QuestionGuardTest, ProgressResetsTheStreak) {
  QuestionGuard guard(TurnMode::task, true, reads_only);
  const base::Json listing = {{"command", "ls -la"}};
  const base::Json build = {{"command", "make"}};
  const std::vector<std::string> host = {"app.send_invoice"};
  // For run_bash the command decides: "ls -la" satisfies reads_only and gives streak 1, then
  // srv.list_items makes it 2.
  EXPECT_FALSE(guard.after_call("run_bash", listing, host));
  EXPECT_FALSE(guard.after_call("srv.list_items", kNoArguments, host));
  EXPECT_EQ(guard.read_only_streak(), 2u);
  EXPECT_FALSE(guard.made_progress());
  // A call named in the host list counts as progress, so the streak drops from 2 to 0 and
  // made_progress turns true.
  EXPECT_FALSE(guard.after_call("app.send_invoice", kNoArguments, host));
  EXPECT_EQ(guard.read_only_streak(), 0u);
  EXPECT_TRUE(guard.made_progress());
  // The read comes first to raise the streak to 1; without it, the 0 after srv.export_csv would
  // prove no reset.
  EXPECT_FALSE(guard.after_call("read_file", kNoArguments, host));
  EXPECT_FALSE(guard.after_call("srv.export_csv", kNoArguments, host));
  EXPECT_EQ(guard.read_only_streak(), 0u);
  EXPECT_FALSE(guard.after_call("read_file", kNoArguments, host));
  EXPECT_FALSE(guard.after_call("run_bash", build, host));
  EXPECT_EQ(guard.read_only_streak(), 0u);
}

// What a plain text reply does depends on the mode: it closes a question at once, closes a
// follow-up only after progress, and leaves a task open.
TEST(QuestionGuardTest, TextAnswers) {
  QuestionGuard question(TurnMode::question, true, reads_only);
  auto answer = question.on_text_answer(3);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->trace, std::nullopt);
  EXPECT_EQ(answer->note,
            "Your answer is already sufficient; the user is asking a question, not setting a "
            "task. Call finish now to end this turn. Do not repeat the output.");
  EXPECT_TRUE(question.wrap_up());

  QuestionGuard follow_up(TurnMode::follow_up, true, reads_only);
  // Reading is not acting on the follow-up, so the reply after it neither returns a note nor sets
  // wrap_up. The create_file call below changes that.
  follow_up.after_call("read_file", kNoArguments, {});
  EXPECT_FALSE(follow_up.on_text_answer(2));
  EXPECT_FALSE(follow_up.wrap_up());
  follow_up.after_call("create_file", kNoArguments, {});
  auto reported = follow_up.on_text_answer(3);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->trace, "[3] follow-up acted on and reported; ending the turn");
  EXPECT_EQ(reported->note,
            "Your reply reports the follow-up; the turn ends here. Do not repeat the output.");
  EXPECT_TRUE(follow_up.wrap_up());

  QuestionGuard task(TurnMode::task, true, reads_only);
  task.after_call("create_file", kNoArguments, {});
  EXPECT_FALSE(task.on_text_answer(1));
}

}  // namespace
}  // namespace kavrik
