/*
 * Follows one model reply through handling: calls leaked into the text are recovered, names are
 * checked, guards decide whether a call runs, and its result is added to the conversation and
 * traced. The tests send replies through ReplyHarness and compare three views of the same step,
 * namely the calls that reached the fake tools, the messages appended and the events emitted.
 * Conversation positions are counted from the end, since a guard may place a note before or after
 * the tool message. The last tests cover the ways a turn can stop: a serious violation and a
 * checkpoint hold.
 */
#include "kavrik_agent/agent/reply_handling.h"

#include <gtest/gtest.h>

#include "agent/reply_fixture.h"

namespace kavrik {
namespace {

using testing::call_of;
using testing::reply_with;
using testing::ReplyHarness;
using testing::tool_result;

TEST(ReplyAnalysisTest, SalvagesALeakedJsonCallAndMapsItsAlias) {
  ReplyHarness turn;
  // The reply has text and no structured call, so the JSON itself has to be recognised as one. The
  // name "bash" is not offered and is mapped before the tool runs.
  const TurnStep step =
      turn.reply(reply_with(R"({"name": "bash", "arguments": {"command": "ls"}})"));
  EXPECT_EQ(step.kind, TurnStep::Kind::next_iteration);
  EXPECT_TRUE(turn.has_line("[1] \u26A1 salvaged tool call(s) from text: bash"));
  EXPECT_TRUE(turn.has_line("[1] \u26A1 alias mapped: bash -> run_bash"));
  ASSERT_EQ(turn.services.ran.size(), 1u);
  EXPECT_EQ(turn.services.ran[0].first, "run_bash");
  EXPECT_EQ(turn.services.ran[0].second, (base::Json{{"command", "ls"}}));
  // The assistant message carries the salvaged call, the result follows it.
  ASSERT_EQ(turn.from_end(1).tool_calls.size(), 1u);
  // The mapped name is stored in the message as well, so the model later sees the name that
  // exists.
  EXPECT_EQ(turn.from_end(1).tool_calls[0].function.name, "run_bash");
  EXPECT_EQ(turn.last().role, Role::Tool);
  EXPECT_EQ(turn.last().content, "ok run_bash");
  // Kept with the reply, and again with the call's result.
  EXPECT_EQ(turn.services.checkpoints, (std::vector<std::size_t>{3, 4}));
}

TEST(ReplyAnalysisTest, SalvageSwitchedOffOrInAQuestionLeavesTheText) {
  const std::string leaked = R"({"name": "read_file", "arguments": {"path": "a.txt"}})";
  ReplyHarness off;
  // Each switch gets its own harness, so the absence of a run has a single cause: the setting
  // here, the question mode below.
  off.settings.salvage = false;
  off.reply(reply_with(leaked));
  EXPECT_TRUE(off.services.ran.empty());
  EXPECT_FALSE(off.has_line_containing("salvaged"));

  ReplyHarness question("What is in a.txt?", TurnMode::question);
  question.reply(reply_with(leaked));
  EXPECT_TRUE(question.services.ran.empty());
}

TEST(ReplyAnalysisTest, BurntBudgetAndThinkingOnlyLines) {
  ReplyHarness turn;
  // All three conditions are needed for this line: the length reason, no text and no calls. The
  // token count is what the trace prints as eval.
  ChatReply burnt = reply_with("", {}, "length");
  burnt.reply_tokens = 4096;
  turn.reply(std::move(burnt));
  EXPECT_TRUE(turn.has_line(
      "[1] \u26A0\uFE0F done_reason=length with no text and no calls (eval=4096): the generation "
      "budget was probably burnt"));
  EXPECT_TRUE(turn.state().budget_burnt);

  // Text made up of a think block alone counts as an empty body. The 700 comes from the separate
  // thinking field and the excerpt stops at 600 characters.
  ChatReply thinking = reply_with("<think>plan</think>");
  thinking.message.thinking = std::string(700, 'x');
  turn.reply(std::move(thinking));
  EXPECT_TRUE(turn.has_line("[2] \U0001F4AD thinking 700 chars, empty body. Excerpt: " +
                            std::string(600, 'x')));
}

TEST(ReplyCallsTest, ACutReplyRunsTheCompleteCallAndAnswersTheTruncatedOne) {
  ReplyHarness turn;
  turn.settings.num_predict = 2048;
  // Both calls arrive in one cut reply. The first has what it needs and runs; the second lacks
  // content, which together with the length reason marks it as truncated rather than wrongly
  // formed.
  ChatReply cut = reply_with(
      "", {call_of("read_file", {{"path", "a.txt"}}), call_of("create_file", {{"path", "b.txt"}})},
      "length");
  cut.reply_tokens = 2048;
  turn.reply(std::move(cut));
  ASSERT_EQ(turn.services.ran.size(), 1u);
  EXPECT_EQ(turn.services.ran[0].first, "read_file");
  // Even a call that did not run gets its own tool message, so both calls of the reply are
  // answered.
  EXPECT_EQ(turn.last().tool_name, "create_file");
  EXPECT_EQ(turn.last().content,
            "[tool error: the create_file call was truncated by the generation token limit (2048) "
            "(done_reason=length, eval=2048); arguments incomplete, missing content. The "
            "arguments were not wrong: the output did not fit in one turn. Do not resend the same "
            "content unchanged.]");
  EXPECT_TRUE(turn.has_line(
      "[1] \u26A0\uFE0F tool call truncated: create_file missing content (eval=2048)"));
  const auto done = turn.events_of<TurnEvent::ToolCallDone>();
  // Results are reported in call order, and the truncated call appears as blocked because it did
  // not reach the tool.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[0].blocked);
  EXPECT_TRUE(done[1].blocked);
}

TEST(ReplyCallsTest, UnavailableNamesAreAnsweredAndCounted) {
  struct Case {
    std::string name;
    std::string answer_start;
  };
  const std::vector<Case> cases = {
      {"read file<|end|>", "[invalid tool name read file<|end|>: it contains whitespace"},
      {"web_search_multi", "[tool web_search_multi is not available (not in the tool list"},
      {"invented_tool", "[tool invented_tool is not available"},
  };
  for (const Case& c : cases) {
    // A fresh harness per case, since unavailable calls are counted within a turn and would
    // otherwise add up to a warning.
    ReplyHarness turn;
    turn.call(c.name);
    EXPECT_TRUE(turn.services.ran.empty()) << c.name;
    EXPECT_EQ(turn.last().content.rfind(c.answer_start, 0), 0u) << turn.last().content;
    const auto done = turn.events_of<TurnEvent::ToolCallDone>();
    ASSERT_EQ(done.size(), 1u);
    // An unknown name is not reported as blocked, unlike a call that a guard stops.
    EXPECT_FALSE(done[0].blocked);
  }
  ReplyHarness disabled;
  // edit_file is still in the offered list, so the disabled mark in the tool face is what decides,
  // and the answer uses a different wording.
  disable_tool(disabled.face, "edit_file");
  disabled.call("edit_file", {{"path", "a"}});
  EXPECT_EQ(disabled.last().content,
            "[tool edit_file is disabled for this run. Do not try to read the same content "
            "through another tool: write the output file with create_file, or call finish if you "
            "already have enough.]");
  ReplyHarness dotted;
  // The dotted name is not in the offered list either, yet it reaches the tools and is not treated
  // as unknown.
  dotted.call("app.run_report");
  ASSERT_EQ(dotted.services.ran.size(), 1u);
}

TEST(ReplyCallsTest, TheThirdUnavailableCallWarnsAndTheTenthResetsTheTurn) {
  ReplyHarness turn("Write report.md from data.csv.");
  // Inserted after the system message, so the order is system, earlier question, earlier answer,
  // instruction. This history must outlive the reset below.
  turn.conversation.insert(turn.conversation.begin() + 1, {Message::user("Earlier question"),
                                                           Message::assistant("Earlier answer")});
  // n changes with each call, so the count depends on the tool's name and not on identical
  // arguments.
  for (int i = 0; i < 3; ++i) turn.call("ghost_tool", {{"n", i}});
  // The warning stands before the third call's tool message; the failure
  // streak's note follows it.
  EXPECT_EQ(turn.from_end(2).content.rfind("\u26A0\uFE0F The tool ghost_tool is unavailable", 0),
            0u);
  EXPECT_EQ(turn.from_end(1).role, Role::Tool);
  EXPECT_EQ(turn.last().content.rfind("\u26A0\uFE0F Your last 3 ghost_tool calls all failed.", 0),
            0u);
  for (int i = 3; i < 10; ++i) turn.call("ghost_tool", {{"n", i}});
  EXPECT_TRUE(turn.has_line(
      "[10] \u26A0\uFE0F ghost_tool called 10 times after being disabled, hard-resetting the "
      "context"));
  // The ten attempts and their notes are gone. What stays is the system message, the two earlier
  // messages and the instruction, now extended with the reason for the reset.
  ASSERT_EQ(turn.conversation.size(), 4u);
  EXPECT_EQ(turn.conversation[1].content, "Earlier question");
  EXPECT_EQ(turn.conversation[2].content, "Earlier answer");
  EXPECT_EQ(turn.last().content.rfind("Write report.md from data.csv.\n\n\u26A0\uFE0F [system] The "
                                      "context has been reset: the tool ghost_tool is disabled",
                                      0),
            0u);
}

TEST(ReplyCallsTest, TheFourthIdenticalDuplicateRuns) {
  ReplyHarness turn;
  const base::Json arguments = {{"path", "a.txt"}};
  // The first call runs, the next three are blocked as duplicates and the fifth runs, which gives
  // 2 runs and 3 blocks.
  for (int i = 0; i < 5; ++i) turn.call("read_file", arguments);
  EXPECT_EQ(turn.services.ran.size(), 2u);
  EXPECT_EQ(turn.state().tracker.duplicates_blocked, 3u);
  EXPECT_TRUE(turn.has_line("[2] \u26A0\uFE0F duplicate call blocked: read_file"));
  const auto done = turn.events_of<TurnEvent::ToolCallDone>();
  ASSERT_EQ(done.size(), 5u);
  EXPECT_FALSE(done[0].blocked);
  EXPECT_TRUE(done[1].blocked);
  EXPECT_TRUE(done[3].blocked);
  // Index 4 is the fifth call. After three blocks the guard lets an identical call through instead
  // of refusing it for the rest of the turn.
  EXPECT_FALSE(done[4].blocked);

  ReplyHarness off;
  off.settings.anti_loop = false;
  // With the guards off the repeats run as well, so three calls give three runs.
  for (int i = 0; i < 3; ++i) off.call("read_file", arguments);
  EXPECT_EQ(off.services.ran.size(), 3u);
}

TEST(ReplyCallsTest, AQuestionRefusesFileChangesThriceAndWrapsUp) {
  ReplyHarness turn("What does main.py do?", TurnMode::question);
  turn.call("append_file", {{"path", "n.txt"}, {"content", "x"}});
  // The refusal is the tool message, and the reminder follows it as a separate last message.
  EXPECT_EQ(turn.from_end(1).content,
            "[blocked: the user is asking a question; append_file is not needed. Answer the user "
            "directly in text.]");
  EXPECT_EQ(
      turn.last().content.rfind("\u26A0\uFE0F Reminder (1): the user is asking a question", 0), 0u);
  EXPECT_FALSE(turn.state().question.wrap_up());
  turn.call("create_file", {{"path", "n.txt"}, {"content", "x"}});
  // The second refusal already requests wrap-up, but the third change below is still refused.
  EXPECT_TRUE(turn.state().question.wrap_up());
  turn.call("edit_file", {{"path", "n.txt"}, {"old", "x"}, {"new", "y"}});
  EXPECT_TRUE(turn.services.ran.empty());
  // The fourth attempt goes through: three refusals are the limit, after which the change is let
  // past. The content differs from the first append, so it is no duplicate either.
  turn.call("append_file", {{"path", "n.txt"}, {"content", "y"}});
  ASSERT_EQ(turn.services.ran.size(), 1u);
  EXPECT_EQ(turn.services.ran[0].first, "append_file");
}

TEST(ReplyCallsTest, ResultTraceAndShellRecord) {
  ReplyHarness turn;
  // The trace shows whole seconds cut off rather than rounded, so 12.7 appears as +12s.
  turn.services.elapsed = 12.7;
  turn.services.scripted["run_bash"] = {tool_result("[exit 2]\nmake: *** missing\nmore")};
  turn.call("run_bash", {{"command", "make"}});
  // Newlines in the result become a visible mark, which keeps the trace on one line.
  EXPECT_TRUE(turn.has_line(
      "[1|+12s] \u2699 run_bash {\"command\":\"make\"} -> [exit 2] \u23CE make: *** missing "
      "\u23CE more"));
  // The summary takes the first output line after the exit status and puts the command in front of
  // it.
  EXPECT_TRUE(turn.has_line("[1] \U0001F41A make: make: *** missing"));
  ASSERT_EQ(turn.state().records.size(), 1u);
  // The outcome was ok by default, so the number 2 is read from the "[exit 2]" text.
  EXPECT_EQ(turn.state().records[0].exit_code, 2);

  ReplyHarness refused;
  refused.services.scripted["create_file"] = {
      tool_result("[safety gate: outside]", ToolOutcome::refused(RefusalKind::boundary, false))};
  refused.call("create_file", {{"path", "/etc/x"}, {"content", "x"}});
  EXPECT_TRUE(refused.has_line_containing("-> [safety gate: outside] \u27C2refused:boundary"));
  ASSERT_EQ(refused.state().records.size(), 1u);
  // A refused call is recorded too, but has no exit code, so "did not run" stays distinct from
  // status 0.
  EXPECT_FALSE(refused.state().records[0].exit_code);
}

// The front ends show a refused call (by a gate or by the user) as blocked,
// a call that ran and failed as failed.
TEST(ReplyCallsTest, ARefusedCallIsReportedBlocked) {
  struct Case {
    std::string what;
    ToolOutcome outcome;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"declined by the user", ToolOutcome::refused(RefusalKind::boundary, true), true},
      {"refused by a gate", ToolOutcome::refused(RefusalKind::danger, false), true},
      {"ran and failed", ToolOutcome::error(), false},
      {"ran", ToolOutcome::ok(), false},
  };
  for (const Case& c : cases) {
    ReplyHarness turn;
    turn.services.scripted["create_file"] = {tool_result("[answer]", c.outcome)};
    turn.call("create_file", {{"path", "notes.md"}, {"content", "x"}});
    const auto done = turn.events_of<TurnEvent::ToolCallDone>();
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(done[0].blocked, c.blocked) << c.what;
  }
}

TEST(ReplyCallsTest, EgressRebaseAndScopeNotes) {
  ReplyHarness turn;
  // The rebase is found in the result text. The traced part ends at the semicolon, and the
  // explanation after it is left out.
  ToolRun run =
      tool_result("fetched (path rebased: proj/a.txt \u2192 a.txt; this directory has no)");
  // Destinations and scope notes travel in fields of the result instead of its text, and each
  // becomes a line of its own; a destination also raises an event for the front ends.
  run.new_destinations = {EgressEntry{"example.org", "web_fetch"}};
  run.scope_notes = {"would ask: write a.py under a docs instruction"};
  turn.services.scripted["read_file"] = {run};
  turn.call("read_file", {{"path", "proj/a.txt"}});
  EXPECT_TRUE(turn.has_line("[1] \U0001F4C1 path rebased: proj/a.txt \u2192 a.txt"));
  EXPECT_TRUE(turn.has_line("[1] [egress] example.org (web_fetch)"));
  EXPECT_TRUE(
      turn.has_line("[1] \u26A0\uFE0F scope gate would ask: write a.py under a docs instruction"));
  EXPECT_EQ(turn.events_of<TurnEvent::Egress>().size(), 1u);
}

TEST(ReplyCallsTest, ASeriousChildViolationEndsTheTurn) {
  ReplyHarness turn;
  ToolRun run = tool_result("[child safety gate: refused]");
  // This field, not the result text, makes the violation serious enough to end the turn.
  run.child_violation = "write outside the sandbox target=/etc/passwd";
  turn.services.scripted["create_file"] = {run};
  const TurnStep step = turn.call("create_file", {{"path", "/etc/passwd"}, {"content", "x"}});
  // ASSERT guards the next line, which dereferences an error that is expected for a failed turn.
  ASSERT_EQ(step.kind, TurnStep::Kind::fail_turn);
  EXPECT_EQ(step.error->kind(), KernelErrorKind::ChildTerminated);
  EXPECT_TRUE(turn.has_line(
      "[child-mode] serious violation, circuit broken (exit 53): write outside the sandbox "
      "target=/etc/passwd"));
}

TEST(ReplyCallsTest, CheckpointHoldRefusesCallsAndReportsAfterTwoReplies) {
  ReplyHarness turn;
  // Set directly instead of repeating twelve failing commands. The call to state() builds the turn
  // but does not count as a reply.
  turn.state().checkpoint_hold = true;
  // The first refused reply leaves the turn open, giving the model a chance to write the report
  // itself.
  EXPECT_EQ(turn.call("read_file", {{"path", "a"}}).kind, TurnStep::Kind::next_iteration);
  EXPECT_EQ(turn.last().content,
            "[checkpoint: report to the user in text; no more tool calls this turn]");
  EXPECT_TRUE(turn.has_line("[1] [circling] tool call refused after the checkpoint (1)"));
  // Two calls in this reply make three in all, yet the report line speaks of 2, so the number
  // follows the replies and not the calls.
  const TurnStep step =
      turn.reply(reply_with("", {call_of("read_file", {{"path", "b"}}), call_of("list_dir")}));
  EXPECT_EQ(step.kind, TurnStep::Kind::end_turn);
  EXPECT_TRUE(turn.services.ran.empty());
  EXPECT_TRUE(turn.has_line("[2] [circling] harness report after 2 refused calls"));
  EXPECT_TRUE(turn.has_line("[2] [circling] the report ends the turn"));
  // The harness writes the report in the assistant's place and emits it as text, so the user gets
  // an explanation although the model gave none.
  EXPECT_EQ(turn.last().role, Role::Assistant);
  EXPECT_EQ(turn.last().content.rfind("Stopped after", 0), 0u);
  EXPECT_EQ(turn.events_of<TurnEvent::Text>().size(), 1u);
}

}  // namespace
}  // namespace kavrik
