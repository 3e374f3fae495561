/*
 * Runs complete turns of the agent loop with scripted model replies and checks what they leave
 * behind. A reply is either text, which normally ends the turn, or tool calls, which really run in
 * the temporary work folder and put their results into the next request. What a turn did is read
 * from four places: the returned conversation, the events kept by the harness, the requests the
 * backend recorded, and the session and checkpoint files on disk. Settings, flags and earlier
 * files have to be in place before run, because the loop reads them during the turn. Tests that
 * install their own sink lose the harness's record of events.
 */
#include "kavrik_agent/agent/turn_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/turn_harness.h"
#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_conversation/sessions/run_checkpoint.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/mcp/mcp_setup.h"

namespace kavrik {
namespace {

using testing::call_reply;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::text_reply;
using testing::TurnHarness;

// The default text names no file. A task such as "write notes.txt" has its first text reply held
// back once while the file is unwritten, and would need one more scripted reply.
std::vector<Message> loop_task(std::string text = "write the notes down") {
  return {Message::system("sys"), Message::user(std::move(text))};
}

TEST(TurnLoopTest, TextReplyEndsTheTurnAndWritesNothingWithoutASession) {
  TurnHarness harness;
  harness.backend().push(text_reply("All done."));
  auto result = harness.run(loop_task());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The system message, the user message and the one reply.
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ(result->back().role, Role::Assistant);
  EXPECT_EQ(result->back().content, "All done.");
  EXPECT_TRUE(harness.has_line("[1] text reply ends the turn (coding)"));
  for (const std::string& line : harness.lines())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("[session saved")));
  // The harness sets this path but does not create the folder, so its absence shows that the turn
  // wrote no session.
  EXPECT_FALSE(std::filesystem::exists(harness.agent().sessions_dir));
  // The streamed text reached the sink, and the usage record was flushed.
  EXPECT_EQ(harness.count<TurnEvent::Text>(), 1u);
  EXPECT_EQ(harness.count<TurnEvent::Usage>(), 1u);
  // The check of tool names lives only as long as the turn.
  EXPECT_FALSE(harness.agent().tools.availability_check);
}

TEST(TurnLoopTest, NamedSessionIsSavedAndSaidLast) {
  TurnHarness harness;
  harness.backend().push(text_reply("ok"));
  auto result = harness.run(loop_task(), std::string("s1"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(harness.lines().back(), "[session saved: s1]");
  EXPECT_EQ(harness.agent().session_name, "s1");
  auto saved = load_session_messages(harness.agent().sessions_dir, "s1");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), 3u);
  // The policy stored with the session is the one the harness was built with, "coding" by default.
  EXPECT_EQ(read_session_policy(harness.agent().sessions_dir, "s1"), "coding");
}

// The flag is looked at before the first request, so nothing is sent, although the caller still
// gets a conversation and not an error. The turn does not reset the flag.
TEST(TurnLoopTest, CancelBeforeTheRequestEndsWithoutAskingAndKeepsTheFlag) {
  TurnHarness harness;
  harness.agent().cancel->store(true);
  auto result = harness.run(loop_task());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(harness.backend().calls().empty());
  EXPECT_TRUE(harness.has_line("[stopped] cancelled by user"));
  EXPECT_TRUE(harness.agent().cancel->load());
}

TEST(TurnLoopTest, NoRequestsAllowedEndsAtOnceWithTheLimit) {
  TurnHarness harness;
  // Zero means no request at all, not "no limit". The turn still counts as a success for the
  // caller; the limit shows in the event and in the session's status.
  harness.agent().settings.max_iterations = 0;
  auto result = harness.run(loop_task(), std::string("s0"));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(harness.backend().calls().empty());
  EXPECT_TRUE(harness.has_line("===== MAX ITERATIONS ====="));
  EXPECT_EQ(harness.count<TurnEvent::TurnLimit>(), 1u);
  EXPECT_EQ(read_session_meta(harness.agent().sessions_dir, "s0").value("status", ""), "max-iter");
}

// With a cap of 2 the third reply stays queued. The conversation ends with a tool message, so the
// call in the last allowed reply is still run and answered before the turn stops.
TEST(TurnLoopTest, IterationCapEndsARunOfToolCalls) {
  TurnHarness harness;
  harness.agent().settings.max_iterations = 2;
  harness.backend().push(call_reply("list_dir", {{"path", "."}}));
  harness.backend().push(call_reply("list_dir", {{"path", "src"}}));
  harness.backend().push(text_reply("never asked"));
  auto result = harness.run(loop_task());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(harness.backend().calls().size(), 2u);
  EXPECT_EQ(result->back().role, Role::Tool);
  EXPECT_EQ(harness.lines().back(), "===== MAX ITERATIONS =====");
}

TEST(TurnLoopTest, ToolCallsRunThroughTheSpineAndFinishEndsTheTurn) {
  TurnHarness harness;
  harness.backend().push(
      call_reply("create_file", {{"path", "notes.txt"}, {"content", "hello\n"}}));
  harness.backend().push(call_reply("finish", {{"summary", "wrote notes.txt"}}));
  auto result = harness.run(loop_task(), std::string("t"));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(base::testing::readText(harness.folder() / "notes.txt"), "hello\n");
  // Two opening messages plus a call and a result for each of the two replies make six. The loop
  // may add messages of its own, hence a lower bound; the first result is still at index 3.
  ASSERT_GE(result->size(), 6u);
  EXPECT_EQ((*result)[3].role, Role::Tool);
  EXPECT_EQ((*result)[3].tool_name, "create_file");
  EXPECT_EQ(result->back().role, Role::Tool);
  EXPECT_EQ(result->back().tool_name, "finish");
  EXPECT_THAT(result->back().content, HasSubstr("wrote notes.txt"));
  EXPECT_EQ(harness.count<TurnEvent::ToolCallStarted>(), 2u);
  EXPECT_EQ(harness.count<TurnEvent::ToolCallDone>(), 2u);
  ASSERT_EQ(harness.count<TurnEvent::TaskComplete>(), 1u);
  EXPECT_TRUE(harness.has_line("\n===== TASK COMPLETE ====="));
  EXPECT_EQ(read_session_meta(harness.agent().sessions_dir, "t").value("status", ""), "done");
  // The second request carried the first call's result.
  ASSERT_EQ(harness.backend().calls().size(), 2u);
  // The last message of request 2 is the result of the first call, so the model sees what its call
  // did before it decides on the next one.
  EXPECT_EQ(harness.backend().calls()[1].messages.back().tool_name, "create_file");
}

// Every way a turn ends leaves the session's status saying so: nothing that
// has ended still reads "running".
TEST(TurnLoopTest, EveryEndingOfATurnIsTheSessionsStatus) {
  struct Case {
    std::string name;
    std::string policy;
    // Runs before the turn and may queue replies, change settings or set the cancel flag, so one
    // table can cover endings with quite different causes.
    std::function<void(TurnHarness&)> script;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"text reply", "coding", [](TurnHarness& h) { h.backend().push(text_reply("All done.")); },
       "done"},
      {"text reply, general", "general",
       [](TurnHarness& h) { h.backend().push(text_reply("All done.")); }, "done"},
      {"finish", "coding",
       [](TurnHarness& h) {
         h.backend().push(call_reply("finish", {{"summary", "did it"}}));
       },
       "done"},
      {"cancel", "coding", [](TurnHarness& h) { h.agent().cancel->store(true); }, "interrupted"},
      {"error", "coding",
       [](TurnHarness& h) {
         h.backend().push(testing::model_failure(ModelError::Http{400, "bad field"}));
       },
       "interrupted"},
      {"iteration cap", "coding", [](TurnHarness& h) { h.agent().settings.max_iterations = 0; },
       "max-iter"},
  };
  // Each case uses the session name "s", so each needs a harness with its own folder; otherwise a
  // status left by an earlier case could be read. The result is ignored because the error case
  // returns no conversation.
  for (const Case& c : cases) {
    TurnHarness harness(c.policy);
    c.script(harness);
    (void)harness.run(loop_task(), std::string("s"));
    // A missing status is read as an empty string, so a session that was not written fails the
    // comparison and names its case.
    EXPECT_EQ(read_session_meta(harness.agent().sessions_dir, "s").value("status", ""), c.status)
        << c.name;
  }
}

// Every run can be resumed: the run checkpoint is written under each policy,
// whatever the circling checkpoint's switch says.
TEST(TurnLoopTest, TheRunCheckpointIsKeptUnderEveryPolicy) {
  for (std::string_view policy : {"unattended", "general", "coding"}) {
    for (bool ablated : {false, true}) {
      TurnHarness harness(policy);
      // Switching off "checkpoint" must not affect the run checkpoint, so both settings expect the
      // same content.
      if (ablated) harness.agent().settings.ablations = {"checkpoint"};
      harness.backend().push(call_reply("list_dir", {{"path", "."}}));
      harness.backend().push(call_reply("finish", {{"summary", "listed the folder"}}));
      static_cast<void>(harness.run(loop_task("list the folder")));
      const auto saved = restore_agent_state(harness.folder());
      ASSERT_TRUE(saved) << policy << ablated;
      ASSERT_GE(saved->size(), 3u) << policy << ablated;
      // Indexes 0 and 1 are the system and user messages, which makes 2 the first reply with its
      // list_dir call. The checkpoint can still be read after finish has ended the turn.
      EXPECT_EQ((*saved)[2].role, Role::Assistant) << policy << ablated;
      ASSERT_EQ((*saved)[2].tool_calls.size(), 1u) << policy << ablated;
      EXPECT_EQ((*saved)[2].tool_calls[0].function.name, "list_dir") << policy << ablated;
    }
  }
}

// A run killed at any point after a tool ran resumes after that tool: the
// checkpoint holds each result before the next call starts and before the
// next request is sent, so a side effect is never repeated.
TEST(TurnLoopTest, TheCheckpointHoldsEachToolResultBeforeTheNextStep) {
  TurnHarness harness;
  std::vector<std::size_t> results_in_checkpoint;
  auto snapshot = [&] {
    std::size_t results = 0;
    // No readable checkpoint counts as zero results, so the first snapshot holds whether or not a
    // checkpoint exists by then.
    if (const auto saved = restore_agent_state(harness.folder())) {
      for (const Message& message : *saved) results += message.role == Role::Tool;
    }
    results_in_checkpoint.push_back(results);
  };
  // Replaces the sink of the harness, so lines() and count() would see nothing in this test. The
  // snapshot is taken inside the event, while the loop waits for the sink to return.
  harness.agent().sink = [&](TurnEvent event) {
    // A call about to run, and the next reply streaming in.
    if (std::holds_alternative<TurnEvent::ToolCallStarted>(event.value) ||
        std::holds_alternative<TurnEvent::Text>(event.value)) {
      snapshot();
    }
  };
  // Both calls sit in one reply, because a checkpoint written only once per reply would miss the
  // moment between them.
  ChatReply two_calls = call_reply("run_bash", {{"command", "echo a >> log.txt"}});
  two_calls.message.tool_calls.push_back(
      ToolCall{FunctionCall{"run_bash", {{"command", "echo b >> log.txt"}}}, {}});
  harness.backend().push(std::move(two_calls));
  harness.backend().push(text_reply("Appended both lines."));
  auto result = harness.run(loop_task("append a and b to log.txt"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(base::testing::readText(harness.folder() / "log.txt"), "a\nb\n");
  // No result when the first call starts, one when the second starts, two when the next reply's
  // text arrives.
  EXPECT_EQ(results_in_checkpoint, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TurnLoopTest, CallLinesCarryTheSecondsSinceTheTurnStarted) {
  TurnHarness harness;
  harness.backend().push(call_reply("list_dir", {{"path", "."}}));
  harness.backend().push(text_reply("done"));
  ASSERT_TRUE(harness.run(loop_task()).has_value());
  bool found = false;
  for (const std::string& line : harness.lines()) {
    // rfind with position 0 tests for a prefix. The brackets hold the request number and the
    // seconds since the start; what follows the arrow depends on the folder and is not compared.
    if (line.rfind("[1|+0s] \u2699 list_dir {\"path\":\".\"} -> ", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(TurnLoopTest, TheAvailabilityCheckAnswersForToolsNotOffered) {
  TurnHarness harness;
  std::optional<std::string> answer;
  harness.agent().sink = [&](TurnEvent event) {
    if (!std::holds_alternative<TurnEvent::ToolCallStarted>(event.value)) return;
    // The check has to be called from within the turn, since it is removed when the turn ends. The
    // start of the list_dir call is a moment at which it is in place.
    answer = harness.agent().tools.availability_check("web_search");
  };
  // "write notes.txt" calls for files and code only: the web tools are not offered. The
  // first text reply is held once (notes.txt was not written), the second ends the turn.
  harness.backend().push(call_reply("list_dir", {{"path", "."}}));
  harness.backend().push(text_reply("done"));
  harness.backend().push(text_reply("done, nothing to write"));
  ASSERT_TRUE(harness.run(loop_task("write notes.txt")).has_value());
  ASSERT_TRUE(answer.has_value());
  EXPECT_THAT(*answer, HasSubstr("[tool web_search is not available"));
}

TEST(TurnLoopTest, AblationLineNamesUnknownWords) {
  TurnHarness harness;
  // "kernel" stands for several switches, the first of them finish_gate, while "bogus" is none.
  harness.agent().settings.ablations = {"kernel", "bogus"};
  harness.backend().push(text_reply("ok"));
  ASSERT_TRUE(harness.run(loop_task()).has_value());
  bool found = false;
  for (const std::string& line : harness.lines()) {
    // Start and end of the line are compared and the switches between them left open, so adding
    // one to the group does not break the test.
    if (line.rfind("[ablation] off: finish_gate, ", 0) == 0 &&
        line.ends_with(" (not a switch, ignored: bogus)")) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(TurnLoopTest, TaskPromptIsKeptOnTheFirstTurnAndRebuiltLater) {
  TurnHarness harness;
  harness.backend().push(text_reply("one"));
  auto first = harness.run(loop_task());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->front().content, "sys");

  // The next turn gets the whole earlier conversation plus a new user message. The reply already
  // in it is what makes this a later turn, for which the loop puts a new system message in place
  // of "sys".
  std::vector<Message> next = *first;
  next.push_back(Message::user("and now read notes.txt"));
  harness.backend().push(text_reply("two"));
  auto second = harness.run(next);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->front().content, "sys");
  EXPECT_EQ(second->front().role, Role::System);
  EXPECT_TRUE(harness.has_line("[prompt] task prompt rebuilt for this turn"));
}

TEST(TurnLoopTest, SetUpLinesTellHowTheTurnRunsInTheirOrder) {
  TurnHarness harness;
  Agent& agent = harness.agent();
  agent.engine_label = "Ollama \u00B7 http://127.0.0.1:11434";
  update_session_meta(agent.sessions_dir, "s", {{"policy", "general"}});
  // 600 seconds already spent and a budget of 1800 give the "10min used / 30min budget" expected
  // below. Both this and the session's earlier policy have to be on disk before the turn starts.
  save_elapsed_seconds(elapsed_sidecar_path(harness.folder()), 600);
  harness.backend().push(text_reply("ok"));
  ASSERT_TRUE(harness.run(loop_task(), std::string("s"), 1800.0).has_value());
  const std::vector<std::string> lines = harness.lines();
  // Gives the index of the first line with the prefix. When there is none it records a failure and
  // returns -1 instead of leaving the test, so the other lines are still looked up; the test fails
  // even if -1 happens to satisfy a comparison.
  auto position = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no line begins with " << prefix;
    return -1;
  };
  const int engine = position("[engine] Ollama \u00B7 http://127.0.0.1:11434");
  const int profile = position(
      "[profile] m \u2192 default: no model-specific settings (think=engine default "
      "temp=engine default)");
  const int previous =
      position("[policy] session s ran under general; this turn runs under coding");
  const int policy = position("[policy] coding: text ends turn on");
  const int decider = position("[decider] intent=");
  const int budget = position("[budget: resumed with 10min used / 30min budget]");
  EXPECT_LT(engine, profile);
  EXPECT_LT(profile, previous);
  EXPECT_LT(previous, policy);
  EXPECT_LT(policy, decider);
  EXPECT_LT(decider, budget);
  // The time spent is kept for the next turn.
  EXPECT_GE(load_elapsed_seconds(elapsed_sidecar_path(harness.folder())), 600.0);
}

TEST(TurnLoopTest, ElapsedTimeIsKeptBesideAMovedCheckpoint) {
  TurnHarness harness;
  Agent& agent = harness.agent();
  const std::filesystem::path sessions = harness.folder() / "home" / "sessions";
  // The file for the time spent follows the checkpoint's name: "acp_1.state.json" goes with
  // "acp_1.state.meta.json" in the same folder. Neither state_dir nor the work folder may get a
  // copy, which the last two checks confirm.
  agent.checkpoint_path = sessions / "acp_1.state.json";
  agent.settings.state_dir = sessions / "acp_1.files";
  save_elapsed_seconds(sessions / "acp_1.state.meta.json", 600);
  harness.backend().push(text_reply("ok"));
  ASSERT_TRUE(harness.run(loop_task(), std::string("acp_1"), 1800.0).has_value());
  EXPECT_TRUE(harness.has_line("[budget: resumed with 10min used / 30min budget]"));
  EXPECT_GE(load_elapsed_seconds(sessions / "acp_1.state.meta.json"), 600.0);
  EXPECT_FALSE(std::filesystem::exists(sessions / "acp_1.files" / kElapsedSidecarName));
  EXPECT_FALSE(std::filesystem::exists(harness.folder() / kElapsedSidecarName));
}

TEST(TurnLoopTest, ToolCallsReachTheServersTheAgentHasNow) {
  TurnHarness harness;
  Agent& agent = harness.agent();
  ServerConfig app;
  app.url = "http://example.org/mcp";
  auto manifest = open_manifest_cache(harness.folder() / "home", McpServers{{"app", app}});
  // Offline mode makes the manifest answer by itself, so the test needs no server. It is set here
  // because the pointer is moved into a const setup on the next line.
  manifest->set_offline(true);
  agent.mcp = std::make_shared<const McpSetup>(McpSetup{std::move(manifest)});
  // Cleared so that the value found after the turn must have been put there by the turn, from
  // agent.mcp.
  agent.tools.mcp = nullptr;
  harness.backend().push(text_reply("ok"));
  ASSERT_TRUE(harness.run(loop_task()).has_value());
  ASSERT_NE(agent.tools.mcp, nullptr);
  // The answer names app.x, which shows that the call reached the manifest built above.
  EXPECT_EQ(agent.tools.mcp->mcp_call_tool("app", "x", base::Json::object(), harness.folder()),
            "[offline: app.x would reach the network; this session stays on this machine]");
}

// A conversation of a task and `rounds` calls with their results.
std::vector<Message> loop_rounds(std::size_t rounds, std::size_t result_chars) {
  // The result has 2 + 2 * rounds messages, so 4 rounds give 10. Each call is followed directly by
  // its result, the order a real turn produces.
  std::vector<Message> conversation = loop_task();
  for (std::size_t i = 0; i < rounds; ++i) {
    Message call = Message::assistant("");
    call.tool_calls.push_back(ToolCall{FunctionCall{"read_file", {{"path", "a.txt"}}}, {}});
    conversation.push_back(std::move(call));
    conversation.push_back(Message::tool("read_file", std::string(result_chars, 'r')));
  }
  return conversation;
}

TEST(TurnLoopTest, ReplyReportsItsPromptSizeAndCompactsAtTheThresholds) {
  TurnHarness harness;
  ChatReply reply = text_reply("ok");
  // The prompt size comes from the reply: 80000 of 100000 is 80%, although the conversation itself
  // is tiny. The 250 ms of prompt time appear as 0.2s in the line below.
  reply.prompt_tokens = 80000;
  reply.reply_tokens = 7;
  reply.timings = ChatTimings{std::chrono::milliseconds(1500), std::chrono::milliseconds(250),
                              std::chrono::milliseconds(2000)};
  harness.backend().push(reply);
  // Taken by the summary request and not by the task; without it the compaction would have no
  // reply to use.
  harness.backend().push(text_reply("what happened so far"));
  auto result = harness.run(loop_rounds(4, 10));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(harness.has_line("[ctx: 80000/100000 = 80%]"));
  EXPECT_TRUE(
      harness.has_line("[timing: load 1.5s \u00B7 prompt 80000 tok 0.2s \u00B7 gen 7 tok 2.0s]"));
  EXPECT_EQ(harness.count<TurnEvent::Context>(), 1u);
  // 80% is above three quarters: the summary request of level 2 followed.
  ASSERT_EQ(harness.backend().calls().size(), 2u);
  EXPECT_EQ(harness.count<TurnEvent::Compacted>(), 1u);
  // The summary stands right after the system message, in place of earlier messages.
  EXPECT_EQ((*result)[1].content.rfind("[Earlier context summary]", 0), 0u);
}

TEST(TurnLoopTest, PreflightEstimateOverTheLimitCompactsFirst) {
  TurnHarness harness;
  // With 90000 the two thresholds lie at 54000 and 67500 tokens. Three results of 60000 characters
  // are estimated at about 60000 tokens and, with the prompt and tools added, stay between them.
  harness.agent().settings.ctx = 90000;
  harness.backend().push(text_reply("ok"));
  // About 60000 tokens of tool output and a few thousand of prompt and
  // tools: above 0.6 of the context, below 0.75.
  auto result = harness.run(loop_rounds(3, 60000));
  ASSERT_TRUE(result.has_value());
  bool found = false;
  for (const std::string& line : harness.lines()) {
    // The estimated number is left out of the comparison, as it moves with the size of the prompt
    // and the tool definitions.
    if (line.rfind("[1] pre-flight estimate ", 0) == 0 &&
        line.ends_with(" tokens over the limit, compacted (L1)")) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // Level 1 compacts without asking the model, so the single request is the task's own.
  EXPECT_EQ(harness.backend().calls().size(), 1u);
}

}  // namespace
}  // namespace kavrik
