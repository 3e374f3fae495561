/*
 * Checks what happens once a tool call has returned: the corrector consulted on repeated failures,
 * tools being disabled, streak and budget notes, circling detection and plan reminders. Each test
 * scripts results in the harness, sends calls one reply at a time and then reads the trace lines,
 * the tail of the conversation and the recorded service calls. The bracketed number in a trace
 * line is the reply count, so adding or removing a call shifts the expected text. Several guards
 * watch the same calls, so arguments are varied or reads inserted to let one guard act without
 * another stepping in first.
 */
#include <gtest/gtest.h>

#include "agent/reply_fixture.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "support/temp_tree.h"

namespace kavrik {
namespace {

using testing::call_of;
using testing::reply_with;
using testing::ReplyHarness;
using testing::tool_result;

// Shared so that the calls have identical arguments, which the repeat guards compare. No request
// is made, because the fake services answer in place of a shell.
const base::Json kCurl = {{"command", "curl -s http://127.0.0.1:9/x"}};

// The same failing call twice, with a read in between so that it is not a
// duplicate. The shell tool records a command's non-zero status as an error.
void fail_twice(ReplyHarness& turn) {
  // A single scripted result keeps repeating, so both calls fail the same way.
  turn.services.scripted["run_bash"] = {
      tool_result("[exit 7]\ncurl: (7) connection refused", ToolOutcome::error())};
  turn.call("run_bash", kCurl);
  turn.call("read_file", {{"path", "a.txt"}});
  turn.call("run_bash", kCurl);
}

TEST(AfterCallTest, TheCorrectorsGiveUpBlocksTheExactCall) {
  ReplyHarness turn;
  // The verdict is taken from the first line; "more" appears neither in the trace nor in the
  // blocking message.
  Message answer = Message::assistant("GIVE UP: the service refuses connections\nmore");
  turn.services.answers.push_back(answer);
  fail_twice(turn);
  // ASSERT rather than EXPECT, because the next lines index asked[0] and would read past the end
  // of an empty list.
  ASSERT_EQ(turn.services.asked.size(), 1u);
  EXPECT_EQ(turn.services.asked[0].label, "corrector");
  EXPECT_TRUE(turn.services.asked[0].with_tools);
  EXPECT_EQ(turn.services.asked[0].messages.size(), 2u);
  EXPECT_TRUE(turn.has_line(
      "[3] \u26A0\uFE0F corrector consulted: run_bash failed 2\u00D7 with identical arguments; "
      "verdict: give up: the service refuses connections"));
  // Another read separates the third attempt from the second, so that the verdict blocks it and
  // not the duplicate guard.
  turn.call("read_file", {{"path", "b.txt"}});
  turn.call("run_bash", kCurl);
  // Five calls were made and four ran: two shell calls and two reads. The last shell call was
  // answered without reaching the tool.
  EXPECT_EQ(turn.services.ran.size(), 4u);
  EXPECT_EQ(turn.last().content,
            "[blocked: the corrector judged this exact run_bash call cannot succeed here (the "
            "service refuses connections). Do not retry it. Report the failure in the deliverable "
            "and finish honestly.]");
  EXPECT_TRUE(turn.has_line("[5] \u26A0\uFE0F blocked by corrector verdict: run_bash"));
}

TEST(AfterCallTest, TheCorrectorsAlternativeRunsOnce) {
  ReplyHarness turn;
  Message answer = Message::assistant("");
  // The proposed command differs in the port alone, which is enough to tell it from the original
  // in the recorded calls.
  answer.tool_calls.push_back(call_of("run_bash", {{"command", "curl -s http://127.0.0.1:8/x"}}));
  turn.services.answers.push_back(answer);
  // Results are used in order: the first two answer the original command, the third answers the
  // corrector's replacement. A single entry would repeat the failure for the replacement too.
  turn.services.scripted["run_bash"] = {tool_result("[exit 7]\nrefused", ToolOutcome::error()),
                                        tool_result("[exit 7]\nrefused", ToolOutcome::error()),
                                        tool_result("[exit 0]\nhello")};
  turn.call("run_bash", kCurl);
  turn.call("read_file", {{"path", "a.txt"}});
  turn.call("run_bash", kCurl);
  ASSERT_EQ(turn.services.ran.size(), 4u);
  EXPECT_EQ(turn.services.ran[3].second, (base::Json{{"command", "curl -s http://127.0.0.1:8/x"}}));
  // The replacement enters the conversation as an ordinary exchange, an assistant message followed
  // by its tool result, and the note explaining it comes last.
  EXPECT_EQ(turn.from_end(2).role, Role::Assistant);
  EXPECT_EQ(turn.from_end(1).content, "[exit 0]\nhello");
  // rfind with position 0 can match at the start alone, so comparing with 0 is a prefix test; the
  // rest of the note is left open.
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F Corrector: your `run_bash` call had failed 2 "
                                      "times with the same arguments, so an isolated retry ran "
                                      "`run_bash {\"command\":\"curl -s http://127.0.0.1:8/x\"}` "
                                      "instead (fix ran ok)",
                                      0),
            0u);
}

TEST(AfterCallTest, NoCorrectorInAQuestionOrWhenSwitchedOff) {
  ReplyHarness off;
  // Has to be set before the calls, since the settings are handed over with each reply.
  off.settings.corrector = false;
  fail_twice(off);
  EXPECT_TRUE(off.services.asked.empty());
  ReplyHarness question("Why does curl fail?", TurnMode::question);
  fail_twice(question);
  EXPECT_TRUE(question.services.asked.empty());
}

TEST(AfterCallTest, AnMcpResultItsServerMarkedAsAnErrorCountsAsAFailure) {
  // The MCP client records a result its server flagged as an error (isError)
  // as an error outcome; the guards count it like any failed call.
  ReplyHarness turn;
  turn.services.scripted["shop.fetch_orders"] = {tool_result(
      "[mcp_call error: tool reported an error: database locked]", ToolOutcome::error())};
  const base::Json arguments = {{"day", "today"}};
  turn.call("shop.fetch_orders", arguments);
  turn.call("read_file", {{"path", "a.txt"}});
  turn.call("shop.fetch_orders", arguments);
  // No answer is queued, so the consultation returns nothing and leaves no verdict behind. That is
  // why the third call below still runs instead of being blocked.
  EXPECT_EQ(turn.services.asked.size(), 1u);
  EXPECT_TRUE(turn.has_line_containing("corrector consulted: shop.fetch_orders failed 2\u00D7"));
  turn.call("read_file", {{"path", "b.txt"}});
  turn.call("shop.fetch_orders", arguments);
  // The reads in between do not break the streak: failures are counted for the tool, so the third
  // one brings this note.
  EXPECT_EQ(
      turn.last().content.rfind(
          "\u26A0\uFE0F Your last 3 shop.fetch_orders calls all failed. Stop retrying now", 0),
      0u);
  const auto done = turn.events_of<TurnEvent::ToolCallDone>();
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(done.back().failed);
  EXPECT_FALSE(done.back().blocked);
  EXPECT_TRUE(tool_call_failed(ToolOutcome::error()));
  // A refusal counts as a failure for the guards although the tool did no work, whereas a call
  // that changed nothing does not.
  EXPECT_TRUE(tool_call_failed(ToolOutcome::refused(RefusalKind::scope, false)));
  EXPECT_FALSE(tool_call_failed(ToolOutcome::ok()));
  EXPECT_FALSE(tool_call_failed(ToolOutcome::nochange()));
}

TEST(AfterCallTest, ThreeEditFailuresDisableEditFile) {
  ReplyHarness turn;
  turn.services.scripted["edit_file"] = {
      tool_result("[edit failed: old text not found]", ToolOutcome::error())};
  for (int i = 0; i < 3; ++i) {
    // A different old text each time keeps the calls from being identical, so neither the
    // duplicate guard nor the corrector interferes and the count belongs to the tool.
    turn.call("edit_file", {{"path", "a.py"}, {"old", std::to_string(i)}, {"new", "x"}});
  }
  EXPECT_TRUE(turn.face.disabled.contains("edit_file"));
  EXPECT_EQ(turn.last().content,
            "\u26A0\uFE0F edit_file has failed 3 times in a row and is now disabled. From now on "
            "change files by writing the complete content with create_file.");
}

TEST(AfterCallTest, RepeatedMissingArgumentsPrescribeTheChunkedShape) {
  ReplyHarness turn;
  ToolRun missing = tool_result(
      "[tool error: create_file is missing argument 'path'. Required arguments: "
      "'path', 'content'.]",
      ToolOutcome::error());
  // The field is set beside the message text to mark which argument was missing, as tool_result
  // leaves it empty.
  missing.missing_argument = "path";
  turn.services.scripted["create_file"] = {missing};
  turn.call("create_file", {{"content", "a"}});
  turn.call("create_file", {{"content", "b"}});
  EXPECT_TRUE(turn.has_line_containing(
      "[2] \u26A0\uFE0F create_file missing argument 'path' 2 times in a row; removed"));
  EXPECT_EQ(turn.last().content.rfind(
                "You have called create_file 2 times in a row without the argument 'path'", 0),
            0u);
}

TEST(AfterCallTest, SameToolStreakNudgeAfterDuplicatesRunAgain) {
  ReplyHarness turn;
  for (int i = 0; i < 8; ++i) turn.call("read_file", {{"path", "a.txt"}});
  // Call 1 runs, calls 2 to 4 are blocked as duplicates and calls 5 to 8 run. That makes five
  // executed reads by the eighth reply, so blocked calls are not part of the streak.
  EXPECT_TRUE(
      turn.has_line("[8] \u26A0\uFE0F streak note: 5 read_file in a row, last call repeated"));
}

TEST(AfterCallTest, ReadOnlyStreakNudgesATaskAtTwelve) {
  ReplyHarness turn;
  for (int i = 0; i < 12; ++i) {
    // Two alternating tools and a new path each time prevent a same-tool streak or a duplicate,
    // leaving the read-only count to reach 12.
    turn.call(i % 2 == 0 ? "read_file" : "list_dir", {{"path", std::to_string(i)}});
  }
  EXPECT_TRUE(
      turn.has_line("[12] \u26A0\uFE0F idle streak: 12 read-only calls without progress, nudge 1"));
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F The last 12 calls only read", 0), 0u);
}

TEST(AfterCallTest, EnableToolsAndEmptyWebSearches) {
  ReplyHarness turn;
  turn.call("enable_tools", {{"tools", {"web_search_multi"}}});
  // The tool is not in the harness's offered list; enabling it is recorded in the tool face.
  EXPECT_TRUE(turn.face.enabled.contains("web_search_multi"));
  ToolRun nothing = tool_result("[web_search: no relevant results for q]");
  // Marks the search as empty apart from its text. The two queries differ, so the second is no
  // duplicate, and the note carries 3 because enable_tools was the first reply.
  nothing.found_nothing = true;
  turn.services.scripted["web_search"] = {nothing};
  turn.call("web_search", {{"query", "a"}});
  turn.call("web_search", {{"query", "b"}});
  EXPECT_TRUE(turn.has_line("[3] \u26A0\uFE0F two web searches in a row found nothing"));
}

TEST(AfterCallTest, BudgetReminderAndSidecar) {
  testing::TempTree dir;
  ReplyHarness turn;
  turn.settings.budget_seconds = 600;
  turn.settings.stored_elapsed = 300;
  turn.settings.elapsed_sidecar = dir / ".agent_state.meta.json";
  turn.services.elapsed = 30;
  turn.call("read_file", {{"path", "a"}});
  // Stored 300 seconds plus 30 in this run are written back as 330. That is 5.5 of 10 minutes,
  // shown as 6 minutes used and 5 left.
  EXPECT_EQ(load_elapsed_seconds(turn.settings.elapsed_sidecar), 330);
  EXPECT_TRUE(turn.has_line("[1] \u23F1 budget nudge injected (6min used)"));
  EXPECT_EQ(
      turn.last().content.rfind("\u23F1 Time budget: about 50% used, roughly 5 minutes left.", 0),
      0u);
}

TEST(AfterCallTest, CirclingStageOneThenCheckpoint) {
  ReplyHarness turn;
  turn.settings.checkpoint = true;
  // With the guards on, calls 2 to 4 would be blocked as duplicates and the failures would not run
  // eight times in a row.
  turn.settings.anti_loop = false;
  // The outcome is the default ok, so the failure has to be recognised from the "[exit 2]" at the
  // start of the text.
  turn.services.scripted["run_bash"] = {tool_result("[exit 2]\nmake: *** [all] Error 2")};
  for (int i = 0; i < 8; ++i) turn.call("run_bash", {{"command", "make all"}});
  EXPECT_TRUE(
      turn.has_line("[8] [circling] stage 1: `make all` failed with exit 2 8 times in a row"));
  for (int i = 0; i < 4; ++i) turn.call("run_bash", {{"command", "make all"}});
  EXPECT_TRUE(
      turn.has_line("[12] [circling] checkpoint: `make all` failed with exit 2 12 times in a row"));
  // The hold outlasts the reply that set it; from here on tool calls are refused and a written
  // report is expected.
  EXPECT_TRUE(turn.state().checkpoint_hold);
}

TEST(AfterCallTest, StalePlanReminderAfterFourWrites) {
  testing::TempTree dir;
  ASSERT_TRUE(save_todo(dir.path(), {TodoItem{"write a.txt", false, base::Json::object()},
                                     TodoItem{"write b.txt", true, base::Json::object()}}));
  ReplyHarness turn;
  // Replaces the harness's own directory, so that the turn finds the plan saved above.
  turn.settings.workdir = dir.path();
  for (int i = 0; i < 4; ++i) {
    turn.call("create_file", {{"path", std::to_string(i) + ".txt"}, {"content", "x"}});
  }
  EXPECT_TRUE(turn.has_line("[4] \U0001F4CC stale-plan reminder (1/2, 4 steps without an update)"));
  // The first reminder hands the plan to the dispatcher again, after the
  // reminder message; the second reminder does not.
  ASSERT_EQ(turn.services.dispatch_sizes.size(), 1U);
  // Compared before further calls make the conversation longer. Equal sizes mean the reminder was
  // already appended at the hand-off and nothing followed it.
  EXPECT_EQ(turn.services.dispatch_sizes[0], turn.conversation.size());
  for (int i = 4; i < 8; ++i) {
    turn.call("create_file", {{"path", std::to_string(i) + ".txt"}, {"content", "x"}});
  }
  EXPECT_TRUE(turn.has_line("[8] \U0001F4CC stale-plan reminder (1/2, 4 steps without an update)"));
  EXPECT_EQ(turn.services.dispatch_sizes.size(), 1U);
}

TEST(AfterCallTest, NoHandOffWithoutTheAntiLoopGuards) {
  testing::TempTree dir;
  ASSERT_TRUE(save_todo(dir.path(), {TodoItem{"write a.txt", false, base::Json::object()}}));
  ReplyHarness turn;
  turn.settings.workdir = dir.path();
  // The same eight writes as in the test above, so the absent hand-off comes from this switch.
  turn.settings.anti_loop = false;
  for (int i = 0; i < 8; ++i) {
    turn.call("create_file", {{"path", std::to_string(i) + ".txt"}, {"content", "x"}});
  }
  EXPECT_TRUE(turn.services.dispatch_sizes.empty());
}

}  // namespace
}  // namespace kavrik
