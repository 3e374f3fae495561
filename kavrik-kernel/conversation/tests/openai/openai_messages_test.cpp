/*
 * Checks how a conversation is turned into the message list of the OpenAI chat format. Tool calls
 * get ids made from positions, and the tool results that follow take those ids in order. Images
 * returned by tools move into a user message of their own, which shifts the positions used for
 * later ids. The remaining tests cover the shape of single messages and the choice of image type.
 */
#include "kavrik_conversation/openai/openai_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// The calls are named f0, f1 and so on, with their own index as argument, so a swapped order shows
// up in the output.
Message assistant_calling(std::size_t calls) {
  Message message = Message::assistant("");
  for (std::size_t i = 0; i < calls; ++i) {
    message.tool_calls.push_back(
        ToolCall{FunctionCall{"f" + std::to_string(i), base::Json{{"i", i}}}, std::nullopt});
  }
  return message;
}

std::string compact_objects(const std::vector<base::Json>& objects) {
  return base::dumpCompact(base::Json(objects));
}

TEST(OpenAiMessagesTest, EmptyConversationGivesEmptyList) {
  EXPECT_TRUE(to_openai_messages({}).empty());
}

// An id is call_, the message's position and the call's index. The assistant message is at
// position 2, so its calls are call_2_0 and call_2_1, and the two tool results take them in that
// order.
TEST(OpenAiMessagesTest, IdsFollowThePositionAndFeedTheToolMessagesInOrder) {
  const std::vector<Message> conversation = {Message::system("s"), Message::user("u"),
                                             assistant_calling(2), Message::tool("f0", "r0"),
                                             Message::tool("f1", "r1")};
  EXPECT_EQ(
      compact_objects(to_openai_messages(conversation)),
      R"([{"role":"system","content":"s"},{"role":"user","content":"u"},)"
      R"({"role":"assistant","content":null,"tool_calls":[)"
      R"({"id":"call_2_0","type":"function","function":{"name":"f0","arguments":"{\"i\":0}"}},)"
      R"({"id":"call_2_1","type":"function","function":{"name":"f1","arguments":"{\"i\":1}"}}]},)"
      R"({"role":"tool","tool_call_id":"call_2_0","content":"r0"},)"
      R"({"role":"tool","tool_call_id":"call_2_1","content":"r1"}])");
}

TEST(OpenAiMessagesTest, ToolImagesMoveIntoANoteThatCountsForLaterIds) {
  // The name differs from the call's f0, yet the result still gets call_2_0: results are paired by
  // order, not by name.
  Message shot = Message::tool("screenshot", "");
  shot.images = {"iVBORw0KGgoAAA"};
  const std::vector<Message> conversation = {Message::system("s"), Message::user("u"),
                                             assistant_calling(1), shot,
                                             assistant_calling(1), Message::tool("f0", "done")};
  const auto out = to_openai_messages(conversation);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(base::dumpCompact(out[3]), R"({"role":"tool","tool_call_id":"call_2_0","content":""})");
  EXPECT_EQ(
      base::dumpCompact(out[4]),
      R"({"role":"user","content":[{"type":"text","text":"[the image(s) attached by the tool results above]"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgoAAA"}}]})");
  // Positions are counted in the output. The image note takes place 4, so the second assistant
  // message, at 4 in the input, lands at 5 and its call becomes call_5_0.
  EXPECT_EQ(out[5]["tool_calls"][0]["id"], "call_5_0");
  EXPECT_EQ(out[6]["tool_call_id"], "call_5_0");
}

// One call is followed by two results. The first takes call_0_0, and the second finds no id left
// and gets call_0. No message follows the images, so their note is added at the end: one text part
// and two images make three parts.
TEST(OpenAiMessagesTest, ExtraToolMessagesGetCallZeroAndTrailingImagesAreFlushed) {
  Message last = Message::tool("f0", "second");
  last.images = {"/9j/abc", "R0lGODlh"};
  const auto out = to_openai_messages({assistant_calling(1), Message::tool("f0", "first"), last});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1]["tool_call_id"], "call_0_0");
  EXPECT_EQ(out[2]["tool_call_id"], "call_0");
  EXPECT_EQ(out[3]["content"].size(), 3u);
  EXPECT_EQ(out[3]["content"][2]["image_url"]["url"], "data:image/gif;base64,R0lGODlh");
}

// An image turns user content into a list of parts, even when the text is empty. An assistant's
// images are dropped and its empty text becomes null.
TEST(OpenAiMessagesTest, AssistantAndUserShapes) {
  Message user = Message::user("");
  user.images = {"Qk0="};
  Message plain = Message::assistant("");
  plain.images = {"dropped"};
  Message extra = Message::assistant("calling");
  // Arguments that are already a JSON string are passed on as they are, not quoted a second time.
  // Null arguments, as in the next call, become "{}".
  extra.tool_calls.push_back(
      ToolCall{FunctionCall{"a", base::Json("{\"x\":1}")}, base::Json{{"sig", "s"}}});
  extra.tool_calls.push_back(ToolCall{FunctionCall{"b", base::Json()}, std::nullopt});
  const auto out = to_openai_messages({user, plain, extra});
  EXPECT_EQ(
      base::dumpCompact(out[0]),
      R"({"role":"user","content":[{"type":"text","text":""},{"type":"image_url","image_url":{"url":"data:image/bmp;base64,Qk0="}}]})");
  EXPECT_EQ(base::dumpCompact(out[1]), R"({"role":"assistant","content":null})");
  EXPECT_EQ(
      base::dumpCompact(out[2]),
      R"({"role":"assistant","content":"calling","tool_calls":[)"
      R"({"id":"call_2_0","type":"function","function":{"name":"a","arguments":"{\"x\":1}"},"extra_content":{"sig":"s"}},)"
      R"({"id":"call_2_1","type":"function","function":{"name":"b","arguments":"{}"}}]})");
}

// The type is told from the first characters of the base64 text, with png as the fallback. Leading
// whitespace is skipped for the check but kept in the URL. The webp case needs all 16 characters:
// the same text one character shorter falls back to png.
TEST(OpenAiMessagesTest, ImageMimeTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"iVBORw0KGgoX", "data:image/png;base64,iVBORw0KGgoX"},
      {"\n/9j/4AAQ", "data:image/jpeg;base64,\n/9j/4AAQ"},
      {"R0lGODdh", "data:image/gif;base64,R0lGODdh"},
      {"UklGRiQAAABXRUJQ", "data:image/webp;base64,UklGRiQAAABXRUJQ"},
      {"UklGRiQAAABXRUJ", "data:image/png;base64,UklGRiQAAABXRUJ"},
      {"Qk2", "data:image/bmp;base64,Qk2"},
      {"AAAA", "data:image/png;base64,AAAA"},
  };
  for (const auto& [image, url] : cases) {
    EXPECT_EQ(image_url_part(image)["image_url"]["url"], url) << image;
  }
}

}  // namespace
}  // namespace kavrik
