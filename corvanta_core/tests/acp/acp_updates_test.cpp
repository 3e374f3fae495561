/*
 * Checks how the JSON of agent messages becomes typed values: updates, permission questions and
 * stop reasons. Most tests call the reading functions directly on parsed text, with missing, null
 * and wrongly typed members among the input. The last one sends whole lines through an AcpClient
 * and checks which callback receives each message and what is written back.
 */
#include "corvanta_core/acp/acp_updates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/acp/acp_client.h"

namespace corvanta {
namespace {

using base::Json;

// Optional members that a case leaves out are nullopt, so the loop also checks that the reader
// filled in nothing extra. The order of members matters, because the cases fill them by position.
struct UpdateCase {
  const char* name;
  const char* params;
  AcpUpdateKind kind;
  std::optional<std::string> text;
  std::optional<std::string> toolCallId;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> content;
};

// One table covers the kinds and their odd forms. Text that is no string is kept as its JSON, so 7
// reads as "7". In a tool call's content list only text entries count: "a", a diff, an image and
// "b" give "a\nb", and a list without text gives no content at all, not an empty string.
TEST(AcpUpdates, ReadsEachKindOfUpdate) {
  const std::vector<UpdateCase> cases = {
      {"text chunk",
       R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}})",
       AcpUpdateKind::AgentMessageChunk, "hi"},
      {"image chunk has no text",
       R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"x"}}})",
       AcpUpdateKind::AgentMessageChunk},
      {"a text that is no string reads as its JSON",
       R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":7}}})",
       AcpUpdateKind::AgentMessageChunk, "7"},
      {"tool call",
       R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call","toolCallId":"c1","title":"Read","status":"pending"}})",
       AcpUpdateKind::ToolCall, std::nullopt, "c1", "Read", "pending"},
      {"tool call update with text content",
       R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed",)"
       R"("content":[{"type":"content","content":{"type":"text","text":"a"}},{"type":"diff","path":"p"},)"
       R"({"type":"content","content":{"type":"image"}},{"type":"content","content":{"type":"text","text":"b"}}]}})",
       AcpUpdateKind::ToolCallUpdate, std::nullopt, "c1", std::nullopt, "completed", "a\nb"},
      {"tool call update without text content",
       R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","content":[{"type":"diff"}]}})",
       AcpUpdateKind::ToolCallUpdate, std::nullopt, "c1"},
      {"a null member is absent",
       R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","title":null}})",
       AcpUpdateKind::ToolCallUpdate, std::nullopt, "c1"},
      {"plan", R"({"sessionId":"s1","update":{"sessionUpdate":"plan","entries":[]}})",
       AcpUpdateKind::Unknown},
      {"no update", R"({"sessionId":"s1"})", AcpUpdateKind::Unknown},
      {"update of the wrong type", R"({"sessionId":"s1","update":[1]})", AcpUpdateKind::Unknown},
  };
  for (const UpdateCase& c : cases) {
    const AcpUpdate read = readAcpUpdate(base::parseJson(c.params));
    // Holds for the unknown kinds as well: the session id is read even when the update is missing
    // or is an array.
    EXPECT_EQ(read.sessionId, "s1") << c.name;
    EXPECT_EQ(read.kind, c.kind) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
    EXPECT_EQ(read.toolCallId, c.toolCallId) << c.name;
    EXPECT_EQ(read.title, c.title) << c.name;
    EXPECT_EQ(read.status, c.status) << c.name;
    EXPECT_EQ(read.content, c.content) << c.name;
  }
}

TEST(AcpUpdates, TellsWhenTheModelTakesNoImages) {
  const AcpUpdate notice = readAcpUpdate(base::parseJson(
      R"({"sessionId":"s","update":{"sessionUpdate":"notice","severity":"info",)"
      R"("title":"m:1b does not take images","description":"2 images were not sent."}})"));
  EXPECT_EQ(notice.kind, AcpUpdateKind::Notice);
  EXPECT_EQ(notice.noticeDescription, "2 images were not sent.");
  // The notice is recognised although its title also carries the model's name.
  EXPECT_TRUE(saysNoImages(notice));
  // A notice about something else must not count, so the kind alone is not enough.
  const AcpUpdate other = readAcpUpdate(base::parseJson(
      R"({"sessionId":"s","update":{"sessionUpdate":"notice","title":"Decision model d1 is on"}})"));
  EXPECT_FALSE(saysNoImages(other));
  // A tool's output that quotes the words is no such notice.
  const AcpUpdate tool = readAcpUpdate(base::parseJson(
      R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"c",)"
      R"("content":[{"type":"content","content":{"type":"text","text":"x does not take images"}}]}})"));
  // The kind has to match as well as the words, or a file that a tool printed could be taken for a
  // notice about the model.
  EXPECT_FALSE(saysNoImages(tool));
}

TEST(AcpUpdates, PermissionQuestionsAndTheirAnswers) {
  const AcpPermissionAsk ask = readAcpPermissionAsk(
      base::parseJson(R"({"sessionId":"s","toolCall":{"title":"Write notes.txt"},)"
                      R"("options":[{"optionId":"allow","name":"Allow"},{"optionId":"deny"}]})"));
  EXPECT_EQ(ask.title, "Write notes.txt");
  // An option without a name is shown under its id, so "deny" appears twice.
  EXPECT_EQ(ask.options, (std::vector<std::pair<std::string, std::string>>{{"allow", "Allow"},
                                                                           {"deny", "deny"}}));
  // Options that are no array give an empty list, and a missing tool call gives no title; neither
  // makes the reader fail. Code that uses the options must therefore expect an empty list.
  const AcpPermissionAsk bare = readAcpPermissionAsk(base::parseJson(R"({"options":"none"})"));
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_TRUE(bare.options.empty());
  // The nested "outcome" is part of the answer's form: the outer member holds an object, whose own
  // "outcome" says whether an option was selected or the question was cancelled.
  EXPECT_EQ(base::dumpCompact(acpPermissionSelected("allow")),
            R"({"outcome":{"outcome":"selected","optionId":"allow"}})");
  EXPECT_EQ(base::dumpCompact(acpPermissionCancelled()), R"({"outcome":{"outcome":"cancelled"}})");
}

TEST(AcpUpdates, StopReasons) {
  EXPECT_EQ(readTurnStop(base::parseJson(R"({"stopReason":"end_turn"})")), TurnStop::EndTurn);
  // A missing or null reason counts as a normal end of the turn.
  EXPECT_EQ(readTurnStop(base::parseJson(R"({})")), TurnStop::EndTurn);
  EXPECT_EQ(readTurnStop(base::parseJson(R"({"stopReason":null})")), TurnStop::EndTurn);
  EXPECT_EQ(readTurnStop(base::parseJson(R"({"stopReason":"cancelled"})")), TurnStop::Cancelled);
  // An unfamiliar word becomes Unknown but keeps its text, so "paused" can still be shown or
  // logged. A Word made from a known value gives that value's own word, as the last line shows.
  const Word<TurnStop> other = readTurnStop(base::parseJson(R"({"stopReason":"paused"})"));
  EXPECT_EQ(other, TurnStop::Unknown);
  EXPECT_EQ(other.text(), "paused");
  EXPECT_EQ(Word<TurnStop>(TurnStop::Timeout).text(), "timeout");
}

// The client reads the two messages once and hands them on as values; the
// untyped callbacks keep everything else.
TEST(AcpUpdates, TheClientHandsOnReadUpdatesAndQuestions) {
  base::ManualClock clock;
  base::RunLoop loop{clock};
  std::vector<std::string> sent;
  // Collects the client's output and reports success each time, so whatever the client writes back
  // can be compared at the end.
  AcpClient client{loop, [&](std::string_view line) -> base::Result<void> {
                     sent.emplace_back(line);
                     return {};
                   }};
  std::vector<AcpUpdate> updates;
  std::vector<std::string> untyped;
  client.onUpdate = [&](const AcpUpdate& update) { updates.push_back(update); };
  // Must receive only what has no typed callback; the session/update line would show up here too
  // if the client passed it on twice.
  client.onNotification = [&](const std::string& method, const Json&) {
    untyped.push_back(method);
  };
  // Picks the first option without checking that there is one, which holds here because the
  // question below carries exactly one.
  client.onPermission = [&](const AcpPermissionAsk& ask, AcpClient::Respond respond) {
    respond(acpPermissionSelected(ask.options.front().first));
  };
  client.onLine(
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}})");
  client.onLine(R"({"jsonrpc":"2.0","method":"_kavrik/other","params":{}})");
  client.onLine(R"({"jsonrpc":"2.0","id":"p1","method":"session/request_permission","params":)"
                R"({"sessionId":"s1","options":[{"optionId":"once","name":"Allow once"}]}})");
  // No onRequest is set, so this request gets the empty object, while the permission question
  // before it went to onPermission.
  client.onLine(R"({"jsonrpc":"2.0","id":9,"method":"fs/read_text_file","params":{}})");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].text, "hi");
  EXPECT_EQ(untyped, std::vector<std::string>{"_kavrik/other"});
  // Two replies for four incoming lines: the update and the other notification have no id and get
  // none. The ids come back in their own types, "p1" as a string and 9 as a number.
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"p1","result":{"outcome":{"outcome":"selected","optionId":"once"}}})"
          "\n",
          R"({"jsonrpc":"2.0","id":9,"result":{}})"
          "\n"}));
}

}  // namespace
}  // namespace corvanta
