/*
 * Drives whole model replies through ReplyHarness and checks when a turn may end. The first group
 * sends finish calls past gates chosen by bit flags: a gate can reject, which adds a message
 * telling the model what to do and asks for another iteration, and each has a limit after which
 * the finish goes through. The second group covers replies without tool calls: empty, repeated, or
 * plain text that a profile may accept as the ending. State such as rejection counts and resets
 * lives in the harness across replies, so the order and number of replies decide each outcome, and
 * the bracketed number in a log line is the iteration.
 */
#include "kavrik_agent/agent/finish_gates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/reply_fixture.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

using testing::call_of;
using testing::reply_with;
using testing::ReplyHarness;
using testing::tool_result;

// Replies with a single finish call. The accompanying text is empty by default, so the delivery
// gate finds no answer text unless a test supplies some.
TurnStep finish(ReplyHarness& turn, std::string summary, std::string text = "") {
  return turn.reply(reply_with(std::move(text), {call_of("finish", {{"summary", summary}})}));
}

// Replaces the profile's whole gate set, so a test meets just the gates it names; several are
// combined with a bitwise or.
void use_gates(ReplyHarness& turn, std::uint16_t bits) {
  turn.settings.profile.finish_gates = FinishGateSet{bits};
}

TEST(FinishGatesTest, AHollowFinishIsRejectedTwiceThenReReadThenWrappedUp) {
  ReplyHarness turn("Explain the build.");
  use_gates(turn, FinishGateSet::kAllButNamedWrites);
  // Queued for the extra model call at the end of this test; the rejected finishes before it leave
  // it unused.
  turn.services.answers.push_back(Message::assistant("The build compiles two targets."));
  EXPECT_EQ(finish(turn, "").kind, TurnStep::Kind::next_iteration);
  EXPECT_TRUE(turn.has_line(
      "[1] \u26A0\uFE0F rejected a hollow finish: nothing delivered (no file, no command, no "
      "answer text)"));
  // A rejection leaves two messages: the result of the finish call, one from the end, and the
  // longer instruction after it.
  EXPECT_EQ(turn.from_end(1).content,
            "[finish rejected: no deliverable detected. Take one of the three actions above, then "
            "finish.]");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The rest of the message is left open.
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F Your finish was rejected: nothing has been "
                                      "delivered yet",
                                      0),
            0u);
  // The second hollow finish uses up the delivery gate's limit of two. The third therefore gets
  // past that gate and meets the next one, which shows the original task again.
  EXPECT_EQ(finish(turn, "").kind, TurnStep::Kind::next_iteration);
  EXPECT_EQ(finish(turn, "").kind, TurnStep::Kind::next_iteration);
  // The count is the length of the task text: "Explain the build." has 18 characters.
  EXPECT_TRUE(turn.has_line(
      "[3] \u26A0\uFE0F pre-delivery check: re-injected the original task (18 chars), asked for a "
      "self-check before finishing again"));
  EXPECT_EQ(turn.last().content,
            "\u26A0\uFE0F Before you finish, check your work against the original task:\n\n"
            "Explain the build.");
  const TurnStep done = finish(turn, "");
  EXPECT_EQ(done.kind, TurnStep::Kind::end_turn);
  EXPECT_EQ(done.status, "done");
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(turn.services.asked.size(), 1u);
  EXPECT_EQ(turn.services.asked[0].label, "wrap_up");
  // The wrap-up request carries no tools, so the model can answer it with text alone.
  EXPECT_FALSE(turn.services.asked[0].with_tools);
  EXPECT_EQ(turn.services.asked[0].messages.back().content.rfind("The task is wrapped up.", 0), 0u);
  // The wrap-up's answer is the delivery the gate asked for.
  EXPECT_EQ(turn.state().undelivered, std::nullopt);
  EXPECT_TRUE(turn.has_line("\n===== TASK COMPLETE ====="));
  EXPECT_TRUE(turn.has_line("The build compiles two targets."));
  const auto complete = turn.events_of<TurnEvent::TaskComplete>();
  ASSERT_EQ(complete.size(), 1u);
  // The finish came with an empty summary, so the wrap-up answer takes its place in the event.
  EXPECT_EQ(complete[0].summary, "The build compiles two targets.");
  EXPECT_EQ(turn.services.usage_flushes, 1);
}

TEST(FinishGatesTest, TheTestsGateLetsTheFourthFinishThrough) {
  ReplyHarness turn("Fix app.py.");
  // The test file is put straight into the directory. It makes this a tested workdir, which is
  // what the gate asks for before it demands a check.
  turn.dir.write("test_app.py", "def test_x(): pass\n");
  use_gates(turn, FinishGateSet::tests);
  turn.call("create_file", {{"path", "app.py"}, {"content", "x = 1\n"}});
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(finish(turn, "Fixed app.py.").kind, TurnStep::Kind::next_iteration);
    // The create_file call was iteration 1, so finish number n is logged as iteration n + 1,
    // beginning with "[2] ... (1/3".
    EXPECT_TRUE(turn.has_line(fmt::format(
        "[{}] \u26A0\uFE0F files changed in a tested workdir and no check ran; finish rejected "
        "({}/3; let through after 3)",
        n + 1, n)));
    EXPECT_EQ(turn.last().content,
              "[finish rejected: no check ran after the changes. Run the tests, then finish.]");
  }
  EXPECT_EQ(finish(turn, "Fixed app.py.").status, "done");
}

TEST(FinishGatesTest, TheTestsGateReRunsACheckThatPassedBeforeLaterChanges) {
  ReplyHarness turn("Fix app.py.");
  use_gates(turn, FinishGateSet::tests);
  // Scripted results are used up in order: the passing one answers the model's own pytest call,
  // the failing one answers the run that the gate starts during the finish.
  turn.services.scripted["run_bash"] = {
      tool_result("[exit 0]\n1 passed"),
      tool_result("[exit 1]\nFAILED test_app.py::test_x - assert 1 == 2\n1 failed")};
  turn.call("run_bash", {{"command", "pytest -q"}});
  turn.call("create_file", {{"path", "app.py"}, {"content", "x = 2\n"}});
  EXPECT_EQ(finish(turn, "Fixed app.py.").kind, TurnStep::Kind::next_iteration);
  // The last command run is the earlier check, word for word, although the model did not ask for
  // it again. That shows the gate repeated it.
  EXPECT_EQ(turn.services.ran.back().second, (base::Json{{"command", "pytest -q"}}));
  EXPECT_TRUE(turn.has_line(
      "[3] \u26A0\uFE0F re-ran `pytest -q` after later changes: exit 1; finish rejected (1/3; let "
      "through after 3)"));
  EXPECT_EQ(turn.from_end(1).content,
            "[finish rejected: the check that passed earlier fails after the later changes. Fix, "
            "re-run it, then finish.]");
  // The message opens with the command and its new exit code, then quotes the failure; the quoted
  // part is not compared.
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F Your finish was rejected: your own check "
                                      "`pytest -q` passed earlier, but after the later changes it "
                                      "fails now (exit 1).\nExact failure: ",
                                      0),
            0u);
}

TEST(FinishGatesTest, APassClaimWithoutAnyCheckIsRejected) {
  ReplyHarness turn("Fix app.py.");
  use_gates(turn, FinishGateSet::claims);
  // A file change alone is no check, so the summary's claim that tests pass has nothing behind it.
  turn.call("create_file", {{"path", "app.py"}, {"content", "x = 2\n"}});
  finish(turn, "All tests pass.");
  EXPECT_TRUE(turn.has_line(
      "[2] \u26A0\uFE0F claim check: summary claims a verified outcome but no verification command "
      "(tests, check script, lint) ran in this turn at all; finish rejected"));
  EXPECT_EQ(turn.from_end(1).content,
            "[finish rejected: the summary contradicts this turn's command results. Verify for "
            "real or report the failure, then finish.]");
}

TEST(FinishGatesTest, FileGatesAndTheirLimits) {
  ReplyHarness turn("Write report.md with the totals.");
  use_gates(turn, FinishGateSet::named_files | FinishGateSet::claimed_files);
  // Takes iteration 1, so the finishes below are logged from 2 on.
  turn.call("run_bash", {{"command", "ls"}});
  finish(turn, "Wrote summary.csv.");
  // The summary names a file that was not written, so the claimed-files gate answers first,
  // although report.md is missing too.
  EXPECT_TRUE(turn.has_line(
      "[2] \u26A0\uFE0F artefact check: summary claims summary.csv but they are missing, finish "
      "rejected"));
  finish(turn, "Wrote summary.csv.");
  // Two claimed-files rejections; then the named-files gate, once.
  finish(turn, "Wrote summary.csv.");
  EXPECT_TRUE(turn.has_line(
      "[4] \u26A0\uFE0F deliverable check: the task names report.md but they do not exist, finish "
      "rejected"));
  EXPECT_EQ(turn.from_end(1).content,
            "[finish rejected: deliverables named in the task are missing. Produce them or report "
            "why not, then finish.]");
  // Fourth finish: two rejections by one gate and one by the other have spent both limits.
  EXPECT_EQ(finish(turn, "Wrote summary.csv.").status, "done");
  // Let through only because the limits ran out: every spent gate whose
  // files are still missing says why the turn did not deliver, and no
  // banner calls the task complete.
  EXPECT_EQ(turn.state().undelivered,
            "the summary names summary.csv but they are missing; the task names report.md but "
            "they do not exist");
  EXPECT_FALSE(turn.has_line("\n===== TASK COMPLETE ====="));
  EXPECT_TRUE(turn.has_line("Wrote summary.csv."));
}

TEST(FinishGatesTest, ASpentGateRecordsTheMissingDeliverableOnlyWhileItIsMissing) {
  struct Case {
    std::uint16_t gates;
    std::string summary;
    // When true, the report is created after the first rejection, so a gate that has already fired
    // must look at the directory again and drop its complaint.
    bool write_report;
    std::optional<std::string> undelivered;
  };
  const std::vector<Case> cases = {
      {FinishGateSet::named_files, "Done.", false,
       "the task names report.md but they do not exist"},
      {FinishGateSet::named_files, "Done.", true, std::nullopt},
      {FinishGateSet::claimed_files, "Wrote report.md.", false,
       "the summary names report.md but they are missing"},
      {FinishGateSet::delivery, "", false,
       "nothing was delivered (no file, no command, no answer text)"},
  };
  // Every row gets its own harness, because spent limits and the undelivered reason would
  // otherwise carry over to the next one.
  for (const Case& item : cases) {
    ReplyHarness turn("Write report.md with the totals.");
    use_gates(turn, item.gates);
    TurnStep step = finish(turn, item.summary);
    // The report appears only after the first rejection.
    if (item.write_report) turn.dir.write("report.md", "totals\n");
    // Allows up to three further finishes. A gate that rejected without end would leave the loop
    // with a status other than "done" and fail the check below, not hang the test.
    for (int n = 0; n < 3 && step.kind == TurnStep::Kind::next_iteration; ++n) {
      step = finish(turn, item.summary);
    }
    EXPECT_EQ(step.status, "done") << item.summary;
    // No model answer is queued here, so in the delivery row nothing takes the place of the
    // missing result and the reason stays set.
    EXPECT_EQ(turn.state().undelivered, item.undelivered) << item.summary;
  }
}

TEST(FinishGatesTest, AStopHookHoldsTheTurnOnlyOnce) {
  ReplyHarness turn;
  HookResult blocked;
  blocked.blocked = "run the linter first";
  // The same block applies to both finishes below; what changes is whether the turn still obeys
  // it.
  turn.services.stop_hooks = {blocked};
  EXPECT_EQ(finish(turn, "Wrote notes.txt.").kind, TurnStep::Kind::next_iteration);
  EXPECT_TRUE(turn.has_line("[1] a Stop hook holds the turn open: run the linter first"));
  EXPECT_TRUE(turn.has_line("[stop hook] run the linter first"));
  EXPECT_EQ(turn.from_end(1).content,
            "[finish deferred: a project hook asked for more before the end; see the message "
            "above, then finish again.]");
  EXPECT_EQ(turn.last().content, "[stop hook] run the linter first");
  EXPECT_EQ(finish(turn, "Wrote notes.txt.").status, "done");
  EXPECT_TRUE(turn.has_line("[hooks] Stop blocked again; ignored after one block per turn"));
  // The flag passed to the hook is false on the first finish and true on the second, which tells
  // the hook that it has already held this turn open.
  EXPECT_EQ(turn.services.stop_hook_flags, (std::vector<bool>{false, true}));
}

TEST(FinishGatesTest, WithTheFinishGateOffAFinishEndsAtOnce) {
  ReplyHarness turn;
  // All gates are on, so an empty finish would be rejected if the setting below did not override
  // them.
  use_gates(turn, FinishGateSet::kAll);
  turn.settings.finish_gate = false;
  const TurnStep step = finish(turn, "");
  EXPECT_EQ(step.status, "done");
  // The switch skips more than the gates: no Stop hook runs and no wrap-up question is asked, even
  // though the summary is empty.
  EXPECT_TRUE(turn.services.stop_hook_flags.empty());
  EXPECT_TRUE(turn.services.asked.empty());
  EXPECT_EQ(turn.last().content, "[TASK_COMPLETE] ");
}

TEST(FinishGatesTest, PlanSyncRejectsUntilTheLastCommandWasAPassingCheck) {
  ReplyHarness turn("Fix app.py.");
  // One open item gives the 0/1 in the log lines.
  ASSERT_TRUE(save_todo(turn.dir.path(), {TodoItem{"fix", false, base::Json::object()}}));
  use_gates(turn, FinishGateSet::plan_sync);
  finish(turn, "Fixed it.");
  EXPECT_TRUE(turn.has_line("[1] \u26A0\uFE0F plan out of sync (0/1), finish rejected"));
  turn.services.scripted["run_bash"] = {tool_result("[exit 0]\n3 passed")};
  turn.call("run_bash", {{"command", "pytest -q"}});
  // The item is still open. What lets this finish pass is that the last command was a check that
  // succeeded, and the plan is not ticked on the model's behalf.
  EXPECT_EQ(finish(turn, "Fixed it.").status, "done");
  EXPECT_TRUE(turn.has_line(
      "[3] plan out of sync (0/1) but the last command was a passing check; finish allowed, plan "
      "left as is"));
}

TEST(TextEndingTest, EmptyRepliesResetThreeTimesThenAbort) {
  ReplyHarness turn;
  // Three empty replies bring a warning; the context is still intact.
  for (int i = 0; i < 3; ++i) turn.reply(reply_with(""));
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F You have output empty text repeatedly.", 0),
            0u);
  // Replies 4 to 6 complete the streak of six that triggers a reset. Two messages remain, the last
  // one being the task followed by a snapshot of the progress.
  for (int i = 3; i < 6; ++i) turn.reply(reply_with(""));
  EXPECT_TRUE(turn.has_line(
      "[6] \u26A0\uFE0F 6 consecutive empty turns, hard-resetting the context (1/3, 6 empty turns "
      "in total)"));
  ASSERT_EQ(turn.conversation.size(), 2u);
  EXPECT_EQ(turn.last().content.rfind("Write notes.txt with three lines.\n\n\u26A0\uFE0F [system] "
                                      "Several consecutive empty outputs; the context has been "
                                      "reset. Progress snapshot:\nPlan:\n(todo list empty)",
                                      0),
            0u);
  // Twelve more empty replies give resets at 12 and 18, which uses up all three. The total keeps
  // counting across resets, so the three replies after that end at 21 and fail the turn.
  for (int i = 6; i < 18; ++i) turn.reply(reply_with(""));
  EXPECT_EQ(turn.state().endings.resets, 3u);
  ASSERT_EQ(turn.conversation.size(), 2u);
  turn.reply(reply_with(""));
  turn.reply(reply_with(""));
  const TurnStep step = turn.reply(reply_with(""));
  // Stops the test here if the turn did not fail, because the error is dereferenced next.
  ASSERT_EQ(step.kind, TurnStep::Kind::fail_turn);
  EXPECT_EQ(step.error->kind(), KernelErrorKind::Aborted);
  EXPECT_EQ(std::get<KernelError::Aborted>(step.error->variant()).text,
            "21 empty turns after 3 context resets");
  EXPECT_TRUE(
      turn.has_line("[21] 21 empty turns in total and 3 resets had no effect; exiting gracefully"));
}

TEST(TextEndingTest, AResetKeepsTheEarlierTurnsAndRestartsFromThisTurnsInstruction) {
  ReplyHarness turn("Now write b.txt.");
  // Puts a finished earlier exchange before the current instruction, so a reset that fell back to
  // the first user message would be noticed.
  turn.conversation = {Message::system("You are kavrik."), Message::user("Write a.txt."),
                       Message::assistant("Wrote a.txt."), Message::user("Now write b.txt.")};
  // Twelve empty replies are two full streaks of six. After the second reset the conversation
  // still has four messages: the system text, the earlier exchange and one instruction with its
  // snapshot.
  for (int i = 0; i < 12; ++i) turn.reply(reply_with(""));
  EXPECT_EQ(turn.state().endings.resets, 2u);
  ASSERT_EQ(turn.conversation.size(), 4u);
  EXPECT_EQ(turn.conversation[1].content, "Write a.txt.");
  EXPECT_EQ(turn.conversation[2].content, "Wrote a.txt.");
  EXPECT_EQ(turn.last().content.rfind("Now write b.txt.\n\n\u26A0\uFE0F [system] Several", 0), 0u);
}

TEST(TextEndingTest, TextEndsTheTurnUnderItsProfile) {
  ReplyHarness turn;
  turn.settings.profile.name = "coding";
  turn.settings.profile.text_ends_turn = true;
  EXPECT_EQ(turn.reply(reply_with("Here is the answer.")).kind, TurnStep::Kind::end_turn);
  EXPECT_TRUE(turn.has_line("[1] text reply ends the turn (coding)"));

  ReplyHarness empty;
  empty.settings.profile.name = "coding";
  empty.settings.profile.text_ends_turn = true;
  // An empty reply is not an answer, so even under this profile it gets one more try before the
  // turn ends.
  EXPECT_EQ(empty.reply(reply_with("")).kind, TurnStep::Kind::next_iteration);
  EXPECT_EQ(empty.reply(reply_with("")).kind, TurnStep::Kind::end_turn);
  EXPECT_TRUE(empty.has_line("[2] two empty replies in a row; the turn ends (coding)"));
}

TEST(TextEndingTest, APlanHoldIsReleasedWhenNothingMoved) {
  ReplyHarness turn;
  // One ticked and one open item give the 1/2 in the log lines.
  ASSERT_TRUE(save_todo(turn.dir.path(), {TodoItem{"a", true, base::Json::object()},
                                          TodoItem{"b", false, base::Json::object()}}));
  turn.settings.profile.name = "coding";
  turn.settings.profile.text_ends_turn = true;
  use_gates(turn, FinishGateSet::plan_sync);
  // The profile would let this text end the turn, but the open item holds it back.
  EXPECT_EQ(turn.reply(reply_with("Done with a.")).kind, TurnStep::Kind::next_iteration);
  EXPECT_TRUE(turn.has_line("[1] \u26A0\uFE0F plan hold (1/2), reply held"));
  // The plan on disk is still at 1/2, so holding again would bring nothing. The decision rests on
  // the saved plan, not on what the reply claims.
  EXPECT_EQ(turn.reply(reply_with("All of it is done now, trust me.")).kind,
            TurnStep::Kind::end_turn);
  EXPECT_TRUE(turn.has_line("[2] plan hold released: no progress since the last hold (1/2)"));
}

TEST(TextEndingTest, TextOnlyStreakInATask) {
  ReplyHarness turn;
  // The texts are deliberately unlike one another; similar ones would count as repeated output and
  // follow another path. The responses go mild, firm, mild, end, the same 0, 1, 0, 2 climb that
  // the reply ladder tests expect.
  const std::vector<std::string> texts = {
      "I will start by looking at the files.", "Numbers: 1 2 3 4 5 6 7 8 9 10 11 12 13",
      "zzzz qqqq xxxx wwww vvvv", "Perhaps the answer lies elsewhere entirely!?"};
  EXPECT_EQ(turn.reply(reply_with(texts[0])).kind, TurnStep::Kind::next_iteration);
  EXPECT_EQ(turn.last().content.rfind("Continue: keep making real progress", 0), 0u);
  turn.reply(reply_with(texts[1]));
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F You have replied in text without calling", 0),
            0u);
  turn.reply(reply_with(texts[2]));
  EXPECT_EQ(turn.last().content.rfind("Continue:", 0), 0u);
  EXPECT_EQ(turn.reply(reply_with(texts[3])).kind, TurnStep::Kind::end_turn);
  EXPECT_TRUE(turn.has_line(
      "[4] \u26A0\uFE0F 4 consecutive text-only turns with no tool call; ending the turn"));
}

TEST(TextEndingTest, RepeatedOutputAndAQuestionsAnswer) {
  ReplyHarness turn;
  turn.reply(reply_with("The same long answer about the build system and its targets."));
  // The first repeat is logged with count 1; the third identical reply is what brings the sterner
  // message.
  turn.reply(reply_with("The same long answer about the build system and its targets."));
  EXPECT_TRUE(turn.has_line("[2] \u26A0\uFE0F repeated output detected (1)"));
  turn.reply(reply_with("The same long answer about the build system and its targets."));
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F You have output nearly identical content", 0),
            0u);

  // In question mode a short text can be the whole answer, so the model is told that it is
  // sufficient and the state is marked for wrapping up.
  ReplyHarness question("What is 2+2?", TurnMode::question);
  question.reply(reply_with("4"));
  EXPECT_EQ(question.last().content.rfind("Your answer is already sufficient;", 0), 0u);
  EXPECT_TRUE(question.state().question.wrap_up());
}

TEST(TextEndingTest, IterationCap) {
  std::vector<TurnEvent> events;
  // The function needs no harness: it reports through the callback and returns the step, and the
  // banner line must come before the limit event.
  const TurnStep step =
      iteration_cap_exit([&](TurnEvent event) { events.push_back(std::move(event)); });
  EXPECT_EQ(step.status, "max-iter");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<TurnEvent::Line>(events[0].value).text, "===== MAX ITERATIONS =====");
  EXPECT_TRUE(std::holds_alternative<TurnEvent::TurnLimit>(events[1].value));
}

}  // namespace
}  // namespace kavrik
