/*
 * Checks how a streamed chat reply is put together from server-sent events, first on the reader
 * alone and then over HTTP. Chunks go into on_chunk, which hands out text and thinking pieces
 * through a callback and returns false when no more input is wanted; finish then gives the whole
 * message or the error. Chunk borders have no meaning to the reader, so the tests cut tags,
 * characters and events in the middle. The exchange tests at the end add a fake server to cover
 * cancelling, HTTP errors and dropped connections.
 */
#include "kavrik_conversation/openai/openai_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using Piece = std::pair<StreamDeltaKind, std::string>;
constexpr StreamDeltaKind kText = StreamDeltaKind::Text;
constexpr StreamDeltaKind kThinking = StreamDeltaKind::Thinking;

// Builds one complete event, blank line included. For "Hi" it is data:
// {"choices":[{"delta":{"content":"Hi"}}]}.
std::string content_event(const std::string& text) {
  return "data: " + base::dumpCompact(base::Json{{"choices", {{{"delta", {{"content", text}}}}}}}) +
         "\n\n";
}

// Wraps one fragment as the single entry of a delta's tool_calls array, so a call spread over
// several events takes several of these.
std::string tool_event(const base::Json& fragment) {
  return "data: " +
         base::dumpCompact(base::Json{{"choices", {{{"delta", {{"tool_calls", {fragment}}}}}}}}) +
         "\n\n";
}

// Keeps the delivered pieces apart from the final message, so a test can check both what was shown
// during the stream and what was assembled. The pieces are not cleared between reads in one test.
class StreamReaderTest : public ::testing::Test {
 protected:
  // Stops feeding at the first false from on_chunk but still calls finish, because that is where a
  // cancel or an error event becomes the result.
  ChatResult read(const std::vector<std::string>& chunks, CancelFlag flag = nullptr) {
    ChatStreamReader reader(std::move(flag),
                            [this](const StreamDelta& d) { pieces.emplace_back(d.kind, d.text); });
    for (const std::string& chunk : chunks) {
      if (!reader.on_chunk(chunk)) {
        break;
      }
    }
    return reader.finish();
  }
  std::vector<Piece> pieces;
};

// "<thi" could be the start of a tag, so only "Hi " goes out at first. "nk>" completes the tag and
// "idea" becomes thinking; "</th" is held back in the same way until "ink>" arrives. The tags
// themselves appear in neither field, which leaves the two spaces in "Hi  done". The stream names
// no finish reason, and the result is "stop".
TEST_F(StreamReaderTest, ThinkTagsSplitAcrossEvents) {
  ChatResult reply = read({content_event("Hi <thi"), content_event("nk>idea</th"),
                           content_event("ink> done"), "data: [DONE]\n\n"});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(pieces, (std::vector<Piece>{{kText, "Hi "}, {kThinking, "idea"}, {kText, " done"}}));
  EXPECT_EQ(reply->message.content, "Hi  done");
  EXPECT_EQ(reply->message.thinking, "idea");
  EXPECT_EQ(reply->done_reason, "stop");
}

// Within one event the text piece is delivered before the thinking piece, even though the thinking
// stood first in the content. A change to this order changes what the callback's user sees.
TEST_F(StreamReaderTest, OneContentGivesTextBeforeThinking) {
  ChatResult reply = read({content_event("<think>abc</think>def"), "data: [DONE]\n"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(pieces, (std::vector<Piece>{{kText, "def"}, {kThinking, "abc"}}));
}

// The held-back "</th" never becomes a closing tag. When the stream ends it must not be lost: it
// comes out as a piece of its own, and as thinking because the block is still open. The final
// event is also accepted without a space after "data:".
TEST_F(StreamReaderTest, HeldBackTailIsReleasedAtTheEnd) {
  ChatResult reply = read({content_event("<think>x</th"), "data:[DONE]\n"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(pieces, (std::vector<Piece>{{kThinking, "x"}, {kThinking, "</th"}}));
  EXPECT_EQ(reply->message.thinking, "x</th");
  EXPECT_EQ(reply->message.content, "");
}

// With no block open, the closing tag is ordinary content. Thinking then stays unset, which
// differs from an empty string.
TEST_F(StreamReaderTest, ClosingTagOutsideABlockIsText) {
  ChatResult reply = read({content_event("a</think>b"), "data: [DONE]\n"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->message.content, "a</think>b");
  EXPECT_FALSE(reply->message.thinking.has_value());
}

TEST_F(StreamReaderTest, LineFramingAndMultiByteCharactersAcrossChunks) {
  const std::string event = content_event("caf\xC3\xA9");
  // One past the first byte of the two-byte é, so 0xC3 ends one chunk and 0xA9 starts the next.
  // Decoding chunk by chunk would break the character.
  const std::size_t split = event.find("\xC3") + 1;
  ChatResult reply =
      read({": comment\n", "event: message\nid: 1\n", "data:\n", event.substr(0, split),
            event.substr(split), "data: not json\n", "data: [1,2]\n", "data: [DONE]\r\n"});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->message.content, "caf\xC3\xA9");
}

// The first event's text has already been delivered when the failure is known, so a caller can
// hold pieces of a reply that ends as an error. The last data line has no newline and is no
// "[DONE]", so it does not finish the stream.
TEST_F(StreamReaderTest, AStreamWithoutItsFinalEventIsAFailure) {
  ChatResult cut = read({content_event("partial"), "data: {\"choices\":[]}"});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), kStreamEndedEarly);
  EXPECT_EQ(pieces, (std::vector<Piece>{{kText, "partial"}}));
}

// Events after "[DONE]" are not part of the reply, whether they share its
// chunk or come in later ones (the reader is fed on even after it said stop).
TEST_F(StreamReaderTest, NothingAfterTheFinalEventIsDelivered) {
  // Three layouts of the same stream: all in one chunk, one event per chunk, and the final event
  // itself cut into "data: [DO" and "NE]".
  const std::vector<std::vector<std::string>> streams = {
      {content_event("kept") + "data: [DONE]\n\n" + content_event("late") +
       tool_event({{"index", 0}, {"function", {{"name", "x"}}}})},
      {content_event("kept"), "data: [DONE]\n\n", content_event("late")},
      {content_event("kept") + "data: [DO", "NE]\n\n" + content_event("late"),
       content_event("later")},
  };
  for (const auto& chunks : streams) {
    pieces.clear();
    // The loop in read() would stop at the first false, so this test drives its own reader and
    // keeps feeding it.
    ChatStreamReader reader(nullptr,
                            [this](const StreamDelta& d) { pieces.emplace_back(d.kind, d.text); });
    std::vector<bool> go_on;
    for (const std::string& chunk : chunks) {
      go_on.push_back(reader.on_chunk(chunk));
    }
    EXPECT_FALSE(go_on.back());
    ChatResult reply = reader.finish();
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->message.content, "kept");
    EXPECT_TRUE(reply->message.tool_calls.empty());
    EXPECT_EQ(pieces, (std::vector<Piece>{{kText, "kept"}}));
  }
}

// The "[DONE]" that follows does not turn the failure back into a success, and content after the
// error event is not delivered.
TEST_F(StreamReaderTest, AnErrorEventIsAFailure) {
  ChatResult failed =
      read({content_event("a"), "data: {\"error\":{\"message\":\"context length exceeded\"}}\n\n",
            content_event("never"), "data: [DONE]\n\n"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "model server error: context length exceeded");
  EXPECT_EQ(pieces, (std::vector<Piece>{{kText, "a"}}));
}

// Fragments find their call by index, else by id, else they extend the latest call. Index 0 joins
// "{\"p\":" and "1}" into {"p":1}; id "c" is new and opens a third call, which the fragment
// without index or id completes to "grep"; id "b" without an index goes back to the second call.
TEST_F(StreamReaderTest, ToolCallFragmentsAreAssembledPerCall) {
  ChatResult reply = read(
      {tool_event(
           {{"index", 0}, {"id", "a"}, {"function", {{"name", "read"}, {"arguments", "{\"p\":"}}}}),
       tool_event({{"index", 1}, {"id", "b"}, {"function", {{"name", "ls"}}}}),
       tool_event({{"index", 0}, {"function", {{"arguments", "1}"}}}}),
       tool_event({{"id", "c"}, {"function", {{"name", "gr"}}}, {"extra_content", {{"s", 1}}}}),
       tool_event({{"function", {{"name", "ep"}, {"arguments", "[]"}}}}),
       tool_event({{"id", "b"}, {"function", {{"arguments", "nope"}}}}),
       "data: {\"choices\":[{\"finish_reason\":\"tool_calls\",\"delta\":{}}],"
       "\"usage\":{\"prompt_tokens\":120}}\n\n",
       "data: {\"choices\":[],\"usage\":{\"completion_tokens\":45}}\n\n", "data: [DONE]\n\n"});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  const auto& calls = reply->message.tool_calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function.name, "read");
  EXPECT_EQ(base::dumpCompact(calls[0].function.arguments), R"({"p":1})");
  EXPECT_EQ(calls[1].function.name, "ls");
  // Arguments that do not parse are kept as text under "_raw" instead of failing the reply. Valid
  // JSON that is no object, such as the "[]" below, is kept as it is.
  EXPECT_EQ(base::dumpCompact(calls[1].function.arguments), R"({"_raw":"nope"})");
  EXPECT_EQ(calls[2].function.name, "grep");
  EXPECT_EQ(base::dumpCompact(calls[2].function.arguments), "[]");
  EXPECT_EQ(calls[2].extra_content, (base::Json{{"s", 1}}));
  // Tool calls are not handed to the callback; they appear only in the finished message.
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(reply->done_reason, "tool_calls");
  // The two counts arrive in different events, so the later usage object must not wipe the count
  // it does not mention.
  EXPECT_EQ(reply->prompt_tokens, 120u);
  EXPECT_EQ(reply->reply_tokens, 45u);
}

// A repeated name is treated as a further fragment, even when it equals the first: "run" and "run"
// give "runrun". The done reason is "tool_calls" although the stream gives no finish_reason.
TEST_F(StreamReaderTest, RepeatedNamesConcatenateAndMissingArgumentsGiveAnEmptyObject) {
  ChatResult reply =
      read({tool_event({{"index", 0}, {"function", {{"name", "run"}}}}),
            tool_event({{"index", 0}, {"function", {{"name", "run"}}}}), "data: [DONE]\n\n"});
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->message.tool_calls.size(), 1u);
  EXPECT_EQ(reply->message.tool_calls[0].function.name, "runrun");
  EXPECT_EQ(reply->message.tool_calls[0].function.arguments, base::Json::object());
  EXPECT_EQ(reply->done_reason, "tool_calls");
}

// When a delta has both fields, reasoning_content wins and reasoning is dropped; alone, reasoning
// is used. The deltas of both choices flow into one message. Token counts must be non-negative
// numbers: the string "5" and -1 both leave the count unset.
TEST_F(StreamReaderTest, ReasoningTwoChoicesAndUsageAsText) {
  ChatResult reply = read(
      {"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r1\",\"reasoning\":\"ignored\"}},"
       "{\"delta\":{\"content\":\"c\",\"reasoning\":\"r2\"}}],"
       "\"usage\":{\"prompt_tokens\":\"5\",\"completion_tokens\":-1}}\n",
       "data: [DONE]\n"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(pieces, (std::vector<Piece>{{kThinking, "r1"}, {kText, "c"}, {kThinking, "r2"}}));
  EXPECT_EQ(reply->message.thinking, "r1r2");
  EXPECT_FALSE(reply->prompt_tokens.has_value());
  EXPECT_FALSE(reply->reply_tokens.has_value());
}

// The flag is looked at before the chunk is used, so not even the text of the first chunk gets
// out.
TEST_F(StreamReaderTest, ASetFlagEndsReadingAtTheNextChunk) {
  CancelFlag flag = make_cancel_flag();
  flag->store(true);
  ChatResult reply = read({content_event("x"), "data: [DONE]\n"}, flag);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "cancelled by user");
  EXPECT_TRUE(pieces.empty());
}

TEST(OpenAiStreamedExchangeTest, CancelWhileTheServerIsStillSending) {
  testing::FakeModelServer server;
  testing::FakeReply reply;
  reply.content_type = "text/event-stream";
  reply.chunks = {content_event("first"), content_event("second"), "data: [DONE]\n\n"};
  // The server holds back the second event until the callback releases it, so the cancel is sure
  // to fall in the middle of the stream.
  reply.stall_after_chunks = 1;
  server.on("POST", "/v1/chat/completions", reply);

  CancelFlag flag = make_cancel_flag();
  std::vector<std::string> seen;
  const OnDelta on_delta = [&](const StreamDelta& d) {
    seen.emplace_back(d.text);
    // The flag has to be set before the release. The other way round, "second" could arrive and be
    // delivered while the flag is still clear.
    flag->store(true);
    server.release();
  };
  OpenAiChatOptions options;
  options.model = "local";
  options.stream = true;
  ChatResult result =
      openai_chat_streamed(HttpClient(), {server.base_url() + "/v1", "", true},
                           openai_chat_body(options, {Message::user("go")}, {}), flag, on_delta);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "cancelled by user");
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST(OpenAiStreamedExchangeTest, StatusAndBrokenStreams) {
  testing::FakeModelServer server;
  server.on("POST", "/v1/chat/completions", testing::FakeReply::json("no such model", 404));
  testing::FakeReply broken;
  broken.content_type = "text/event-stream";
  broken.chunks = {content_event("partial")};
  broken.drop_after_chunks = true;
  // A second reply for the same route queues behind the first: the first request below gets the
  // 404 and the next one the broken stream.
  server.on("POST", "/v1/chat/completions", broken);
  const OpenAiEndpoint endpoint{server.base_url() + "/v1", "", true};
  const base::Json body = base::Json::object();

  ChatResult missing = openai_chat_streamed(HttpClient(), endpoint, body, nullptr, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "HTTP 404: no such model");

  ChatResult cut = openai_chat_streamed(HttpClient(), endpoint, body, nullptr, {});
  ASSERT_FALSE(cut.has_value());
  // A dropped connection is reported as a read error, not as kStreamEndedEarly, although the final
  // event is missing here too.
  EXPECT_TRUE(cut.error().text().starts_with("error reading response body for url"))
      << cut.error().text();
}

}  // namespace
}  // namespace kavrik
