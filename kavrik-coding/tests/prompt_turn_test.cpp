/*
 * Checks how the events of an agent turn become session updates, and how the end of a turn becomes
 * the answer to the prompt. The fixture sends events one by one through translate_event with a
 * single PromptTurnState, so call ids, pending calls and the memory of streamed text carry over
 * between runs within a test. The updates are checked against the schema helper and shortened to
 * lines for comparison, while the last full update is kept for checks on its fields. The closing
 * test calls prompt_answer directly and needs no state.
 */
#include "kavrik_coding/prompt_turn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/files.h>

#include "support/acp_schema.h"
#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

using base::Json;
using kavrik::testing::TempFolder;

TurnEvent::ToolCallStarted started(const std::string& tool, const Json& args) {
  return TurnEvent::ToolCallStarted{{{tool, args}, {}}};
}

class TranslateEventTest : public ::testing::Test {
 protected:
  TranslateEventTest() {
    state_.session_id = "s1";
    state_.cwd = "/work/proj";
    state_.state_dir = root_.path() / "s1.files";
    state_.engine = Json{{"label", "ollama"}};
  }
  // The updates of the events, each as "<kind>[ <id or text>]".
  std::vector<std::string> run(std::vector<TurnEvent::Variant> events) {
    std::vector<std::string> seen;
    for (TurnEvent::Variant& event : events) {
      // The events came in by value, so moving out of them leaves the caller's own arguments
      // untouched.
      for (const Json& update : translate_event(state_, TurnEvent{std::move(event)})) {
        EXPECT_TRUE(testing::session_update_problems(update).empty()) << update;
        std::string line = update["sessionUpdate"];
        if (update.contains("toolCallId")) line += " " + update["toolCallId"].get<std::string>();
        // A tool_call_update carries its content as an array, not an object, so its line shows
        // just the id; a text chunk has an object and shows its text.
        if (update.contains("content") && update["content"].is_object()) {
          line += " " + update["content"]["text"].get<std::string>();
        }
        if (update.contains("title")) line += " " + update["title"].get<std::string>();
        // Stays as it was when a later run sends nothing, so a test can also use it to show that
        // no newer update came.
        last_ = update;
        seen.push_back(line);
      }
    }
    return seen;
  }

  TempFolder root_;
  PromptTurnState state_;
  Json last_;
};

TEST_F(TranslateEventTest, CallsOfTheSameToolAndArgumentsFinishInOrder) {
  const Json args = {{"command", "make"}};
  // Nothing but order tells the two calls apart, so the first result must close the older one,
  // call_1, and the second call_2.
  EXPECT_EQ(run({started("run_bash", args), started("run_bash", args),
                 TurnEvent::ToolCallDone{"run_bash", "ok", args},
                 TurnEvent::ToolCallDone{"run_bash", "ok again", args}}),
            (std::vector<std::string>{"tool_call call_1 run bash: make",
                                      "tool_call call_2 run bash: make", "tool_call_update call_1",
                                      "tool_call_update call_2"}));
  EXPECT_TRUE(state_.pending_calls.empty());
}

TEST_F(TranslateEventTest, ACallIsRatedFailedByItsRecordedOutcomeNotItsText) {
  const Json args = {{"command", "make"}};
  // The two flags after the arguments decide the status: either one set gives "failed". The last
  // case has both clear and stays "completed" although its output contains "error:".
  const struct {
    TurnEvent::ToolCallDone done;
    std::string status;
  } cases[] = {
      {{"run_bash", "[exit 2]\nSTDOUT:\n\nSTDERR:\n", args, false, true}, "failed"},
      {{"run_bash", "refused", args, true, false}, "failed"},
      {{"run_bash", "[exit 0]\nSTDOUT:\nerror: 0 found\n", args, false, false}, "completed"},
  };
  for (const auto& one : cases) {
    (void)run({started("run_bash", args), one.done});
    EXPECT_EQ(last_["status"], one.status) << one.done.output;
  }
}

TEST_F(TranslateEventTest, AResultThatMatchesNoPendingCallSendsNothing) {
  // The result for path "b" differs from the pending call in its arguments alone. It is dropped
  // without using up call_1, which the result for path "a" then closes.
  EXPECT_EQ(run({started("read_file", Json{{"path", "a"}}),
                 TurnEvent::ToolCallDone{"read_file", "x", Json{{"path", "b"}}},
                 TurnEvent::ToolCallDone{"read_file", "y", Json{{"path", "a"}}}}),
            (std::vector<std::string>{"tool_call call_1 read file: a", "tool_call_update call_1"}));
}

TEST_F(TranslateEventTest, FinishIsNeverACardAndAnOtherKindOrEmptyLocationsAreLeftOut) {
  EXPECT_TRUE(run({started("finish", Json{{"summary", "s"}}),
                   TurnEvent::ToolCallDone{"finish", "", Json{{"summary", "s"}}}})
                  .empty());
  (void)run({started("mcp_call", Json::object())});
  // The earlier finish call took no id, so this one is still call_1. The missing kind and
  // locations are left out as keys, while empty arguments stay as an empty object.
  EXPECT_EQ(
      base::dumpCompact(last_),
      R"({"sessionUpdate":"tool_call","toolCallId":"call_1","title":"mcp call","name":"mcp_call","status":"in_progress","rawInput":{}})");
}

TEST_F(TranslateEventTest, TheFinalAnswerIsSentOnlyWhenNoTextStreamedSinceTheLastCall) {
  // Empty text and thinking send nothing. "a" was streamed before the call, so it no longer counts
  // at the end, and the final answer goes out with its outer whitespace trimmed.
  EXPECT_EQ(run({TurnEvent::Text{""}, TurnEvent::Thinking{""}, TurnEvent::Text{"a"},
                 started("list_dir", Json::object()), TurnEvent::TaskComplete{"  done \n"}}),
            (std::vector<std::string>{"agent_message_chunk a", "tool_call call_1 list dir",
                                      "agent_message_chunk done"}));
  // Here "b" was streamed after the last call, so the final answer would repeat it and is held
  // back.
  EXPECT_EQ(run({TurnEvent::Text{"b"}, TurnEvent::TaskComplete{"done"}}),
            std::vector<std::string>{"agent_message_chunk b"});
  // A blank answer trims to nothing and sends no chunk. The id is call_2 because the state still
  // counts from the first run.
  EXPECT_EQ(run({started("list_dir", Json::object()), TurnEvent::TaskComplete{" \n "}}),
            std::vector<std::string>{"tool_call call_2 list dir"});
}

TEST_F(TranslateEventTest, ContactsWaitForTheirCallOrBecomeANotice) {
  const std::vector<EgressEntry> contacts = {{"example.com", "web_fetch", false},
                                             {"127.0.0.1:8080", "redirect", true}};
  // With no call pending there is nothing to attach the contacts to, so they go out at once as a
  // notice.
  EXPECT_EQ(run({TurnEvent::Egress{contacts}}),
            std::vector<std::string>{"notice Contacted example.com, 127.0.0.1:8080"});
  EXPECT_EQ(last_["_meta"]["kavrik"]["egress"][1],
            Json({{"host", "127.0.0.1:8080"}, {"purpose", "redirect"}, {"local", true}}));
  const Json args = {{"url", "https://example.com"}};
  // While a call is pending the contacts send no update of their own; both entries arrive in the
  // metadata of that call's result.
  EXPECT_EQ(run({started("web_fetch", args), TurnEvent::Egress{contacts},
                 TurnEvent::ToolCallDone{"web_fetch", "page", args}}),
            (std::vector<std::string>{"tool_call call_1 web fetch: https://example.com",
                                      "tool_call_update call_1"}));
  EXPECT_EQ(last_["_meta"]["kavrik"]["egress"].size(), 2U);
}

TEST_F(TranslateEventTest, UsageCompactionLimitErrorsAndQuietEvents) {
  const ModelCallRecord record{ModelCallUsage{40, 5, std::nullopt}, "m:1b", "turn"};
  EXPECT_EQ(run({TurnEvent::Line{"trace"}, TurnEvent::DispatchProgress{Json::object()},
                 TurnEvent::Context{record, 900, 8192}}),
            std::vector<std::string>{"usage_update"});
  // The token count given as nullopt is left out of the call metadata rather than written as null.
  EXPECT_EQ(
      base::dumpCompact(last_),
      R"({"sessionUpdate":"usage_update","used":900,"size":8192,"_meta":{"kavrik":{"call":{"mode":"m:1b","engine":{"label":"ollama"},"purpose":"turn","input_tokens":40,"output_tokens":5}}}})");
  (void)run({TurnEvent::Usage{record, 3, 8192}});
  // The Usage event carries 3, yet the last update still reads 900: that figure does not replace
  // the context size.
  EXPECT_EQ(last_["used"], 900);
  EXPECT_EQ(run({TurnEvent::Compacted{40, 12, 2}, TurnEvent::TurnLimit{}}),
            (std::vector<std::string>{"notice Context compacted", "notice Turn limit reached"}));
  EXPECT_TRUE(state_.turn_limit_hit);
  const std::string long_error(100, 'e');
  (void)run({TurnEvent::Error{long_error}});
  EXPECT_EQ(last_["severity"], "error");
  // The title is cut to 80 of the 100 characters, while the description keeps the full error.
  EXPECT_EQ(last_["title"], std::string(80, 'e'));
  EXPECT_EQ(last_["description"], long_error);
}

TEST_F(TranslateEventTest, ATodoCallAndTheFinalAnswerSendThePlan) {
  std::filesystem::create_directories(state_.state_dir);
  ASSERT_TRUE(base::writeFileAtomic(state_.state_dir / "todo.json",
                                    R"([{"item":"a","done":true},{"item":"b","done":false}])"));
  const Json args = {{"action", "add"}};
  EXPECT_EQ(run({started("todo", args), TurnEvent::ToolCallDone{"todo", "ok", args},
                 TurnEvent::TaskComplete{"done"}}),
            (std::vector<std::string>{"tool_call call_1 todo: add", "tool_call_update call_1",
                                      "plan", "plan", "agent_message_chunk done"}));
}

TEST(PromptAnswerTest, StopReasonsAndTheLoopError) {
  const std::vector<Message> conversation;
  EXPECT_EQ((*prompt_answer(conversation, false, false))["stopReason"], "end_turn");
  EXPECT_EQ((*prompt_answer(conversation, false, true))["stopReason"], "max_turn_requests");
  // With both flags set, cancellation wins over the turn limit.
  EXPECT_EQ((*prompt_answer(conversation, true, true))["stopReason"], "cancelled");
  // An error from the loop is reported as a JSON-RPC error even when the cancelled flag is set.
  const RpcOutcome failed = prompt_answer(tl::unexpected(KernelError::config("x")), true, false);
  EXPECT_EQ(failed.error(), (JsonRpcError{kInternalError, "agent loop: config: x", std::nullopt}));
}

}  // namespace
}  // namespace kavrik::coding
