/*
 * Drives the Ollama chat backend through whole requests to a scripted server and checks the
 * request body, the streamed deltas, the gathered reply and the errors. The helpers build the
 * newline-delimited JSON the server sends, and the settings that point a backend at that server. A
 * chat call posts the request, feeds the reply's chunks through a line reader that hands out
 * deltas, and returns one gathered message or a ModelError. Settings are fixed when the backend is
 * made, while a cancel flag is attached before the call. One test drives the stream reader
 * directly, with no server.
 */
#include "kavrik_conversation/ollama/ollama_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using testing::FakeModelServer;
using testing::FakeReply;
using ::testing::HasSubstr;

constexpr const char* kChat = "/api/chat";

// Each string is one chunk of the body, not one line: a chunk may hold several lines, or end in
// the middle of one. Tests use this to choose where the stream is cut.
FakeReply lines(std::vector<std::string> chunks) {
  FakeReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = std::move(chunks);
  return reply;
}

// Builds one reply line with its line feed. The content is pasted in as it is, so it must already
// be valid inside a JSON string unless the test wants a broken line. The extra text follows the
// `done` value and so must begin with a comma, as in `,"eval_count":-1`.
std::string line(const std::string& content, bool done, const std::string& extra = "") {
  return R"({"model":"m","message":{"role":"assistant","content":")" + content + R"("},"done":)" +
         (done ? "true" : "false") + extra + "}\n";
}

// The two slashes must be trimmed by the backend, or the request would miss the path the server
// answers.
OllamaBackendSettings settings_for(const FakeModelServer& server) {
  OllamaBackendSettings settings;
  settings.base_url = server.base_url() + "//";
  settings.num_ctx = 8192;
  settings.num_predict = -1;
  return settings;
}

// Keeps the deltas in the order they arrive, with a copy of each text. The sink captures `this`,
// so the object must stay in place and outlive the chat call that uses it.
struct Recorded {
  std::vector<std::pair<StreamDeltaKind, std::string>> deltas;
  OnDelta sink() {
    return [this](const StreamDelta& delta) { deltas.emplace_back(delta.kind, delta.text); };
  }
};

// Without a recorder the backend gets an empty callback, so the tests that pass none also show
// that a reply is gathered when nobody listens.
ChatResult chat(OllamaBackend& backend, Recorded* recorded = nullptr) {
  return backend.chat("qwen3:8b", {Message::user("hi")}, {},
                      recorded ? recorded->sink() : OnDelta{});
}

std::string error_text(const ChatResult& result) {
  return result ? "(no error)" : result.error().text();
}

// The duration is in nanoseconds: 1500000000 becomes 1500 ms. The absent `load_duration` reads as
// 0, and the empty content of the final line gives no third delta.
TEST(OllamaBackendTest, StreamsTextAndGathersCountsAndTimings) {
  FakeModelServer server;
  server.on("POST", kChat,
            lines({line("Hel", false), line("lo", false),
                   line("", true,
                        R"(,"done_reason":"stop","prompt_eval_count":12,"eval_count":2,)"
                        R"("eval_duration":1500000000)")}));
  OllamaBackend backend(settings_for(server));
  Recorded recorded;
  ChatResult reply = chat(backend, &recorded);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  EXPECT_EQ(reply->message.content, "Hello");
  EXPECT_EQ(reply->message.role, Role::Assistant);
  EXPECT_FALSE(reply->message.thinking.has_value());
  EXPECT_EQ(reply->done_reason, "stop");
  EXPECT_EQ(reply->prompt_tokens, 12u);
  EXPECT_EQ(reply->reply_tokens, 2u);
  ASSERT_TRUE(reply->timings.has_value());
  EXPECT_EQ(reply->timings->load_duration.count(), 0);
  EXPECT_EQ(reply->timings->eval_duration, std::chrono::milliseconds(1500));
  EXPECT_THAT(recorded.deltas, ElementsAre(std::pair{StreamDeltaKind::Text, std::string("Hel")},
                                           std::pair{StreamDeltaKind::Text, std::string("lo")}));
}

// The body is compared as text, so the order of keys counts. It also pins how the float is
// written: 0.7f widened to a double would print as about 0.699999988, not 0.7. A `think` of false
// is sent, not left out.
TEST(OllamaBackendTest, RequestBodyHasItsKeysInOrder) {
  FakeModelServer server;
  server.on("POST", kChat, lines({line("", true)}));
  OllamaBackendSettings settings = settings_for(server);
  settings.temperature = 0.7f;
  settings.keep_alive = "5m";
  settings.think = false;
  OllamaBackend backend(std::move(settings));
  ASSERT_TRUE(chat(backend).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kChat);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model":"qwen3:8b","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("think":false,"keep_alive":"5m","options":{"num_ctx":8192,"num_predict":-1,)"
            R"("temperature":0.7}})");
}

// The first request carries `think` and gets a 400, and the second must succeed without it.
// Erasing the key from the first body and comparing the two shows that the retry changes nothing
// else.
TEST(OllamaBackendTest, AThinkRefusalIsRetriedOnceWithoutThink) {
  FakeModelServer server;
  server.on("POST", kChat, FakeReply::json(R"({"error":"think not supported"})", 400));
  server.on("POST", kChat, lines({line("ok", true)}));
  OllamaBackendSettings settings = settings_for(server);
  settings.think = true;
  OllamaBackend backend(std::move(settings));
  ChatResult reply = chat(backend);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  base::Json first = base::Json::parse(requests[0].body);
  const base::Json second = base::Json::parse(requests[1].body);
  EXPECT_EQ(first["think"], true);
  EXPECT_FALSE(second.contains("think"));
  first.erase("think");
  EXPECT_EQ(first, second);
}

// With `think` unset there is nothing to take out of the request, so the 400 comes back after a
// single request, with its status and raw body kept.
TEST(OllamaBackendTest, AStatusErrorWithoutThinkIsNotRetried) {
  FakeModelServer server;
  server.on("POST", kChat, FakeReply::json("bad request", 400));
  OllamaBackend backend(settings_for(server));
  ChatResult reply = chat(backend);
  ASSERT_FALSE(reply.has_value());
  const ModelError::Http* http = reply.error().get_if<ModelError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 400);
  EXPECT_EQ(http->body, "bad request");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OllamaBackendTest, AReplyAfterCancelIsCancelledAndHandsNothingOut) {
  FakeModelServer server;
  server.on("POST", kChat, lines({line("secret", true)}));
  OllamaBackend backend(settings_for(server));
  CancelFlag flag = make_cancel_flag();
  // Set before the call, so that even a complete and valid reply must end as cancelled, with no
  // delta handed to the sink.
  flag->store(true);
  backend.attach(flag);
  Recorded recorded;
  ChatResult reply = chat(backend, &recorded);
  EXPECT_EQ(error_text(reply), "cancelled by user");
  EXPECT_TRUE(recorded.deltas.empty());
}

// A reply with reasoning and no text is a success, not an empty-reply error. The empty `thinking`
// of the last line gives no delta and leaves "hmm" as it was.
TEST(OllamaBackendTest, ReasoningOnlyReplyKeepsThinking) {
  FakeModelServer server;
  server.on("POST", kChat,
            lines({R"({"message":{"role":"assistant","content":"","thinking":"hmm"},"done":false})"
                   "\n",
                   R"({"message":{"role":"assistant","content":"","thinking":""},"done":true})"}));
  OllamaBackend backend(settings_for(server));
  Recorded recorded;
  ChatResult reply = chat(backend, &recorded);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  EXPECT_EQ(reply->message.content, "");
  EXPECT_EQ(reply->message.thinking, "hmm");
  EXPECT_THAT(recorded.deltas,
              ElementsAre(std::pair{StreamDeltaKind::Thinking, std::string("hmm")}));
}

// The first line holds the same call twice and the second repeats it before a new one. Four calls
// arrive and two are kept, in order of arrival. Both have the same function name, so the arguments
// must take part in the comparison, or the call with path "b" would be lost.
TEST(OllamaBackendTest, ToolCallsAreGatheredOnce) {
  const std::string call = R"({"function":{"name":"read_file","arguments":{"path":"a"}}})";
  const std::string other = R"({"function":{"name":"read_file","arguments":{"path":"b"}}})";
  FakeModelServer server;
  server.on("POST", kChat,
            lines({R"({"message":{"role":"assistant","content":"","tool_calls":[)" + call + "," +
                       call + "]},\"done\":false}\n",
                   R"({"message":{"role":"assistant","content":"","tool_calls":[)" + call + "," +
                       other + "]},\"done\":true}\n"}));
  OllamaBackend backend(settings_for(server));
  ChatResult reply = chat(backend);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  ASSERT_EQ(reply->message.tool_calls.size(), 2u);
  EXPECT_EQ(reply->message.tool_calls[1].function.arguments["path"], "b");
}

TEST(OllamaBackendTest, BlankLinesAreSkippedAndALastLineNeedsNoLineFeed) {
  FakeModelServer server;
  std::string last = line("b", true);
  // Drops the line feed, so the final line is ended only by the end of the stream and must still
  // be read.
  last.pop_back();
  server.on("POST", kChat, lines({line("a", false), "\r\n\n  \r\n", last}));
  OllamaBackend backend(settings_for(server));
  ChatResult reply = chat(backend);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  EXPECT_EQ(reply->message.content, "ab");
}

TEST(OllamaBackendTest, ACharacterSplitAcrossChunksArrivesWhole) {
  FakeModelServer server;
  const std::string whole = line("caf\xC3\xA9", true);
  // The accented letter is the two bytes C3 A9. The cut falls between them, so the first chunk is
  // not valid UTF-8 by itself, and the bytes must be joined into a line before they are parsed.
  const std::size_t split = whole.find('\xC3') + 1;
  server.on("POST", kChat, lines({whole.substr(0, split), whole.substr(split)}));
  OllamaBackend backend(settings_for(server));
  ChatResult reply = chat(backend);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  EXPECT_EQ(reply->message.content, "caf\xC3\xA9");
}

// Bad lines from the server: each is a ModelError with the reader's text.
TEST(OllamaBackendTest, BadLinesAreErrors) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;
  };
  // The error object is 27 bytes long, so column 27 is its closing brace, where the absence of
  // `message` becomes known. The extra text of the sixth case adds a second `done` after the
  // first. The last case is a well-formed line, but the stream ends with `done` still false.
  const std::vector<Case> cases = {
      {{"{\"error\":\"model not found\"}\n"}, "missing field `message` at line 1 column 27"},
      {{"not json\n"}, "syntax error while parsing value - invalid literal"},
      {{"{\"message\":{\"role\":\"assistant\",\"content\":\"x\"}}\n"}, "missing field `done`"},
      {{"{\"message\":{\"role\":\"assistant\",\"content\":\"\xFF\"},\"done\":true}\n"},
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
      {{line("x", true, R"(,"eval_count":-1)")}, "invalid value: integer `-1`, expected u64"},
      {{line("x", true, R"(,"done":false)")}, "duplicate field `done`"},
      {{line("partial", false)}, "model server stream ended before its final line"},
  };
  for (const Case& test : cases) {
    FakeModelServer server;
    server.on("POST", kChat, lines(test.chunks));
    OllamaBackend backend(settings_for(server));
    ChatResult reply = chat(backend);
    ASSERT_FALSE(reply.has_value()) << test.chunks[0];
    EXPECT_THAT(reply.error().text(), HasSubstr(test.expected)) << test.chunks[0];
    EXPECT_EQ(reply.error().kind(), ModelErrorKind::Other);
  }
}

// Here the connection itself breaks after a good line. The text received so far must not be passed
// off as a finished reply.
TEST(OllamaBackendTest, ACutConnectionIsNeverACompleteReply) {
  FakeModelServer server;
  FakeReply reply = lines({line("Hel", false)});
  reply.drop_after_chunks = true;
  server.on("POST", kChat, reply);
  OllamaBackend backend(settings_for(server));
  ChatResult result = chat(backend);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ModelErrorKind::Other);
}

// A refused connection has its own kind, so callers can tell a server that is not running from one
// that answered badly.
TEST(OllamaBackendTest, NothingListeningIsNotReachable) {
  OllamaBackendSettings settings;
  settings.base_url = testing::unused_loopback_url();
  OllamaBackend backend(std::move(settings));
  ChatResult reply = chat(backend);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ModelErrorKind::NotReachable);
}

TEST(OllamaBackendTest, ReadTimeOutSaysWhetherTheReplyHadBegun) {
  // Without a reply head the time-out has `mid_reply` false. When the server stalls after one
  // chunk, "Hel" has already arrived and it is true; the final line is held back in both rounds.
  for (const bool begun : {false, true}) {
    FakeModelServer server;
    FakeReply reply = lines({line("Hel", false), line("lo", true)});
    if (begun) {
      reply.stall_after_chunks = 1;
    } else {
      reply.stall_before_head = true;
    }
    server.on("POST", kChat, reply);
    OllamaBackendSettings settings = settings_for(server);
    settings.read_timeout = std::chrono::milliseconds(200);
    OllamaBackend backend(std::move(settings));
    ChatResult result = chat(backend);
    ASSERT_FALSE(result.has_value());
    const ModelError::ReadTimeout* timeout = result.error().get_if<ModelError::ReadTimeout>();
    // A null pointer means some other kind of error, whose text is then printed.
    ASSERT_NE(timeout, nullptr) << result.error().text();
    EXPECT_EQ(timeout->mid_reply, begun);
    server.release();
  }
}

// A stop (Ctrl-C) ends a request to which the server has sent nothing: the
// call is cancelled at once, not held until the read time-out.
TEST(OllamaBackendTest, AStopEndsARequestTheServerHasNotAnswered) {
  FakeModelServer server;
  FakeReply reply = lines({line("never", true)});
  reply.stall_before_head = true;
  server.on("POST", kChat, reply);
  OllamaBackendSettings settings = settings_for(server);
  // Long enough that the read time-out cannot be what ends the call; the error text then confirms
  // that it was the flag.
  settings.read_timeout = std::chrono::seconds(30);
  OllamaBackend backend(std::move(settings));
  auto flag = std::make_shared<std::atomic<bool>>(true);
  backend.attach(flag);
  ChatResult result = chat(backend);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), ModelError::cancelled().text());
  server.release();
}

// A server that sends a byte now and then but no line of the reply is
// timed out like a silent one.
TEST(OllamaBackendTest, ATrickleOfBytesDoesNotHoldTheReplyOpen) {
  FakeModelServer server;
  FakeReply reply = lines({line("Hel", false)});
  // The trickle outlasts the time-out however slowly the client runs; it
  // ends when the client hangs up.
  reply.trickle_every = std::chrono::milliseconds(50);
  reply.trickle_count = 1000000;
  server.on("POST", kChat, reply);
  OllamaBackendSettings settings = settings_for(server);
  settings.read_timeout = std::chrono::milliseconds(300);
  OllamaBackend backend(std::move(settings));
  ChatResult result = chat(backend);
  ASSERT_FALSE(result.has_value());
  const ModelError::ReadTimeout* timeout = result.error().get_if<ModelError::ReadTimeout>();
  ASSERT_NE(timeout, nullptr) << result.error().text();
  // The "Hel" line came before the trickle, so the reply counts as begun.
  EXPECT_TRUE(timeout->mid_reply);
}

// The third argument is the longest line allowed, in bytes. Three pieces make 900 bytes and a
// fourth makes 1200, past the limit of 1024, so `on_chunk` returns false to stop the stream and
// `finish` reports why. The bound of ten pieces ends the loop even if the reader never refuses.
TEST(OllamaStreamReaderTest, ALineThatNeverEndsIsAnErrorNotMemory) {
  OllamaStreamReader reader(nullptr, {}, 1024);
  const std::string piece(300, 'x');
  bool going = true;
  for (int i = 0; i < 10 && going; ++i) {
    going = reader.on_chunk(piece);
  }
  EXPECT_FALSE(going);
  ChatResult result = reader.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "model server sent a line longer than 1024 bytes");
}

// These settings hold only a base URL, so the backend has no engine of its own to restart and says
// so instead of failing. The model name passes through unchanged.
TEST(OllamaBackendTest, RestartWithoutAServerRecordIsNotApplicable) {
  OllamaBackendSettings settings;
  settings.base_url = testing::unused_loopback_url();
  OllamaBackend backend(std::move(settings));
  EXPECT_EQ(backend.restart_engine(), RestartOutcome::NotApplicable);
  EXPECT_EQ(backend.model_name("x:1"), "x:1");
}

}  // namespace
}  // namespace kavrik
