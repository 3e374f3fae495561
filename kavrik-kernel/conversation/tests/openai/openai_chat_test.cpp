/*
 * Checks the pieces of a non-streaming chat exchange: building the JSON body and the HTTP request,
 * reading tool arguments, and turning a reply into a ChatReply or an error. Most tests call these
 * functions directly on literal JSON. The fixture at the end sends a built body through a real
 * HttpClient to a fake server, which covers the delivery of deltas and the mapping of transport
 * and status failures. Bodies are compared as compact text, so key order matters as well as
 * content.
 */
#include "kavrik_conversation/openai/openai_chat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;

// The body test compares text, so the keys are written here in the order it expects them back.
base::Json tool_spec(const char* name) {
  return base::Json{
      {"type", "function"},
      {"function", {{"name", name}, {"description", "d"}, {"parameters", base::Json::object()}}}};
}

// For JSON that must give a reply. A failure is recorded together with the JSON, and an empty
// ChatReply is returned so that the remaining checks can still run.
ChatReply reply_of(const char* json) {
  ChatResult result = openai_reply_from_json(base::Json::parse(json));
  EXPECT_TRUE(result.has_value()) << json;
  return result.value_or(ChatReply{});
}

TEST(OpenAiChatTest, BodyKeysInOrderWithWidenedTemperature) {
  OpenAiChatOptions options;
  options.model = "qwen";
  options.stream = false;
  options.enable_thinking = false;
  options.max_tokens = 512;
  // The float nearest to 0.7 is slightly smaller, and widening it to double makes that visible:
  // the body carries 0.699999988079071.
  options.temperature = 0.7f;
  const base::Json body = openai_chat_body(options, {Message::user("hi")}, {tool_spec("bash")});
  EXPECT_EQ(
      base::dumpCompact(body),
      R"({"model":"qwen","messages":[{"role":"user","content":"hi"}],"stream":false,)"
      R"("enable_thinking":false,"max_tokens":512,"temperature":0.699999988079071,)"
      R"("tools":[{"type":"function","function":{"name":"bash","description":"d","parameters":{}}}],)"
      R"("tool_choice":"auto"})");

  // Options that are not set leave no key behind. Without tools, both tools and tool_choice are
  // left out, while messages stays as an empty list.
  OpenAiChatOptions bare;
  bare.model = "m";
  bare.stream = true;
  EXPECT_EQ(base::dumpCompact(openai_chat_body(bare, {}, {})),
            R"({"model":"m","messages":[],"stream":true})");
  // JSON cannot express NaN, so the temperature reads back as null.
  bare.temperature = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(openai_chat_body(bare, {}, {})["temperature"].is_null());
}

// The last member of the braces makes the key optional. With false the Authorization header is
// sent even for an empty key, giving "Bearer " with nothing after it. With true an empty key
// leaves only Content-Type, and a key that is present is sent as usual.
TEST(OpenAiChatTest, AuthorizationRuleDependsOnTheMode) {
  const base::Json body = base::Json::object();
  const HttpRequest cloud = openai_chat_request({"https://api.example/v1", "", false}, body);
  EXPECT_EQ(cloud.method, "POST");
  EXPECT_EQ(cloud.url, "https://api.example/v1/chat/completions");
  ASSERT_EQ(cloud.headers.size(), 2u);
  EXPECT_EQ(cloud.headers[0].name, "Content-Type");
  EXPECT_EQ(cloud.headers[1].value, "Bearer ");
  EXPECT_EQ(openai_chat_request({"http://l/v1", "", true}, body).headers.size(), 1u);
  EXPECT_EQ(openai_chat_request({"http://l/v1", "k", true}, body).headers[1].value, "Bearer k");
}

// Blank text counts as no arguments and becomes {}. Any valid JSON is kept, even an array. Text
// that does not parse, such as an object cut off in the middle, is kept unchanged under _raw so
// that nothing the model wrote is lost.
TEST(OpenAiChatTest, ToolArgumentsFromText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "{}"},
      {"  \n", "{}"},
      {R"( {"path":"a.txt"} )", R"({"path":"a.txt"})"},
      {"[1,2]", "[1,2]"},
      {"{\"path\": \"a", R"({"_raw":"{\"path\": \"a"})"},
      {"not json", R"({"_raw":"not json"})"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(base::dumpCompact(parse_tool_arguments(text)), json) << text;
  }
}

// Thinking can come from think tags in the content or from a separate reasoning field. When both
// are present the field's text comes first, so "r" and "t" give "rt".
TEST(OpenAiChatTest, PlainReplyContentAndThinking) {
  struct Case {
    const char* json;
    std::string content;
    std::optional<std::string> thinking;
  };
  // Content is trimmed only when a think tag was cut out of it: " Answer " becomes "Answer", but
  // blanks without a tag are kept. A tag that is never closed takes the rest of the text. A
  // reasoning_content key hides reasoning even when it is null, so "q" is ignored in the sixth
  // case and used in the seventh.
  const std::vector<Case> cases = {
      {R"({})", "", std::nullopt},
      {R"({"choices":[{"message":{"content":"<think>plan</think> Answer "}}]})", "Answer", "plan"},
      {R"({"choices":[{"message":{"content":"x<think>y"}}]})", "x", "y"},
      {R"({"choices":[{"message":{"content":"  blanks kept  "}}]})", "  blanks kept  ",
       std::nullopt},
      {R"({"choices":[{"message":{"content":"<think>t</think>","reasoning_content":"r"}}]})", "",
       "rt"},
      {R"({"choices":[{"message":{"content":"a","reasoning_content":null,"reasoning":"q"}}]})", "a",
       std::nullopt},
      {R"({"choices":[{"message":{"content":null,"reasoning":" q "}}]})", "", "q"},
  };
  for (const Case& c : cases) {
    const ChatReply reply = reply_of(c.json);
    EXPECT_EQ(reply.message.role, Role::Assistant);
    EXPECT_EQ(reply.message.content, c.content) << c.json;
    EXPECT_EQ(reply.message.thinking, c.thinking) << c.json;
  }
  // A reply without choices still counts as finished, with "stop" as its reason, while the token
  // counts stay unset instead of becoming 0.
  const ChatReply empty = reply_of("{}");
  EXPECT_EQ(empty.done_reason, "stop");
  EXPECT_FALSE(empty.prompt_tokens.has_value());
  EXPECT_FALSE(empty.reply_tokens.has_value());
}

// Each entry of tool_calls yields a call, so positions stay aligned: even the bare 7 becomes one
// with an empty name and {} as arguments. Arguments given as text are parsed, an object is taken
// as it is, and another type such as 5 becomes {}.
TEST(OpenAiChatTest, PlainReplyToolCallsReasonAndUsage) {
  const ChatReply reply = reply_of(R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"x","type":"function","function":{"name":"a","arguments":""}},
      {"function":{"name":"b","arguments":"{\"k\":1}"},"extra_content":{"s":1}},
      {"function":{"name":"c","arguments":"oops"}},
      {"function":{"name":"d","arguments":{"o":true}}},
      {"function":{"name":"e","arguments":5}},
      7]}}],"usage":{"prompt_tokens":12,"completion_tokens":3.0}})");
  ASSERT_EQ(reply.message.tool_calls.size(), 6u);
  const std::vector<std::string> arguments = {
      "{}", R"({"k":1})", R"({"_raw":"oops"})", R"({"o":true})", "{}", "{}"};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(base::dumpCompact(reply.message.tool_calls[i].function.arguments), arguments[i]);
  }
  EXPECT_EQ(reply.message.tool_calls[1].extra_content, (base::Json{{"s", 1}}));
  EXPECT_EQ(reply.message.tool_calls[5].function.name, "");
  // The reply gives no finish_reason, so the presence of calls decides.
  EXPECT_EQ(reply.done_reason, "tool_calls");
  EXPECT_EQ(reply.prompt_tokens, 12u);
  // 3.0 is a floating-point number in JSON, and only whole-number counts are taken, so this one
  // stays unset.
  EXPECT_FALSE(reply.reply_tokens.has_value());
  EXPECT_EQ(
      reply_of(R"({"choices":[{"finish_reason":"length","message":{"content":"x"}}]})").done_reason,
      "length");
}

// The error text is the message when there is one, the error itself when it is a string, and
// otherwise the compact JSON of the error object. A null error counts as none.
TEST(OpenAiChatTest, AReplyThatCarriesAnErrorIsAFailure) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"error":{"message":"model overloaded","type":"server_error"}})",
       "model server error: model overloaded"},
      {R"({"error":"quota"})", "model server error: quota"},
      {R"({"error":{"code":5}})", R"(model server error: {"code":5})"},
  };
  for (const auto& [json, text] : cases) {
    ChatResult result = openai_reply_from_json(base::Json::parse(json));
    ASSERT_FALSE(result.has_value()) << json;
    EXPECT_EQ(result.error().text(), text);
  }
  EXPECT_TRUE(openai_reply_from_json(base::Json::parse(R"({"error":null})")).has_value());
}

// GoogleTest builds a new fixture for each test, so queued replies and recorded requests do not
// carry over.
class OpenAiPlainExchangeTest : public ::testing::Test {
 protected:
  ChatResult call(const OnDelta& on_delta = {}) {
    OpenAiChatOptions options;
    options.model = "m";
    return openai_chat_plain(client_, {server_.base_url() + "/v1", "sk-1", false},
                             openai_chat_body(options, {Message::user("q")}, {}), on_delta);
  }
  FakeModelServer server_;
  HttpClient client_;
};

// The answer is delivered before the thinking, each in one piece, although the think tag comes
// first in the content.
TEST_F(OpenAiPlainExchangeTest, DeliversTheWholeTextThenTheThinkingOnce) {
  server_.on(
      "POST", "/v1/chat/completions",
      FakeReply::json(R"({"choices":[{"message":{"content":"<think>why</think>Because."}}]})"));
  std::vector<std::pair<StreamDeltaKind, std::string>> pieces;
  ChatResult result = call([&](const StreamDelta& d) { pieces.emplace_back(d.kind, d.text); });
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(pieces, (std::vector<std::pair<StreamDeltaKind, std::string>>{
                        {StreamDeltaKind::Text, "Because."}, {StreamDeltaKind::Thinking, "why"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(OpenAiPlainExchangeTest, FailuresMapOntoModelErrors) {
  server_.on("POST", "/v1/chat/completions", FakeReply::json("invalid key", 401));
  ChatResult unauthorized = call();
  ASSERT_FALSE(unauthorized.has_value());
  EXPECT_EQ(unauthorized.error().text(), "HTTP 401: invalid key");

  server_.on("POST", "/v1/chat/completions", FakeReply::json("<html>oops"));
  // The 401 was the last queued reply and so stayed in use after the first call. With a newer
  // reply behind it, it is served once more here, and only the next call gets the broken page.
  call();  // the 401 is used up
  ChatResult garbage = call();
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().text().starts_with("error decoding response body: "))
      << garbage.error().text();

  // call() is tied to the fake server, so the request to a port where nothing listens is put
  // together by hand.
  OpenAiChatOptions options;
  options.model = "m";
  ChatResult unreachable =
      openai_chat_plain(client_, {testing::unused_loopback_url() + "/v1", "sk-1", false},
                        openai_chat_body(options, {}, {}), {});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().text(), "not reachable (Connection refused)");
}

// The status has arrived before the connection drops, so the failure is still reported as HTTP
// 500. The "partial" that was already received is discarded, not shown as if it were the whole
// body.
TEST_F(OpenAiPlainExchangeTest, AnErrorStatusWhoseBodyBreaksOffHasAnEmptyBody) {
  FakeReply broken;
  broken.status = 500;
  broken.chunks = {"partial"};
  broken.drop_after_chunks = true;
  server_.on("POST", "/v1/chat/completions", broken);
  ChatResult result = call();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "HTTP 500: ");
}

}  // namespace
}  // namespace kavrik
