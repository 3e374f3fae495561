/*
 * Runs OpenAiBackend against a scripted loopback server and checks what it sends, how it reacts to
 * refusals and cancelling, and that the API key stays out of errors and logs. Replies are queued
 * before the chat call that consumes them, and the requests the server recorded are then compared
 * with what was expected. The cloud settings carry a key and a fixed model. The local ones leave
 * both out, so the caller's model name goes through and no Authorization header is sent.
 */
#include "kavrik_conversation/openai/openai_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;

// The base URL ends in /v1 and the backend appends the rest. A URL joined with a doubled or
// missing slash would not match this path.
constexpr const char* kPath = "/v1/chat/completions";
constexpr const char* kKey = "sk-SECRET-4242";

// A failed create is recorded as a test failure and gives null. Callers use the pointer straight
// away, so the settings passed in must be ones that create accepts.
std::unique_ptr<OpenAiBackend> make_backend(OpenAiBackendSettings settings) {
  auto backend = OpenAiBackend::create(std::move(settings));
  EXPECT_TRUE(backend.has_value());
  return backend ? std::move(*backend) : nullptr;
}

// The extra slashes after /v1 are deliberate: the backend has to trim them, or the request would
// miss kPath. Streaming is left at its default, which the first test sees as "stream":false.
OpenAiBackendSettings cloud(const FakeModelServer& server) {
  OpenAiBackendSettings settings;
  settings.base_url = server.base_url() + "/v1///";
  settings.api_key = kKey;
  settings.model = "cloud-model";
  settings.max_tokens = 0;
  return settings;
}

base::Json body_of(const testing::RecordedRequest& request) {
  return base::Json::parse(request.body);
}

const char* kPlainReply = R"({"choices":[{"message":{"content":"ok"}}]})";

// The backend's own model wins over the caller's: chat is asked for "requested", yet the body
// names "cloud-model".
TEST(OpenAiBackendTest, CloudBackendSendsItsOwnModelAndTheThinkingSwitch) {
  FakeModelServer server;
  server.on("POST", kPath, FakeReply::json(kPlainReply));
  auto backend = make_backend(cloud(server));
  EXPECT_EQ(backend->base_url(), server.base_url() + "/v1");
  EXPECT_EQ(backend->model_name("anything"), "cloud-model");
  EXPECT_EQ(backend->restart_engine(), RestartOutcome::NotApplicable);

  ChatResult reply = backend->chat("requested", {Message::user("hi")}, {}, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->message.content, "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kPath);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  const base::Json body = body_of(requests[0]);
  EXPECT_EQ(body["model"], "cloud-model");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["enable_thinking"], false);
  // A max_tokens of 0 means no limit is sent, so the key is absent rather than 0.
  EXPECT_FALSE(body.contains("max_tokens"));
}

// The first chat makes two requests: the one with enable_thinking gets the 400 that names the
// field, and the repeat without it succeeds. The backend remembers this, so the second chat sends
// a single request without the field, which makes three in all.
TEST(OpenAiBackendTest, ARefusedThinkingSwitchIsDroppedForGood) {
  FakeModelServer server;
  server.on("POST", kPath, FakeReply::json(R"({"error":"unknown field enable_thinking"})", 400));
  // The last queued reply stays in use, so this one answers both the repeat and the whole second
  // chat.
  server.on("POST", kPath, FakeReply::json(kPlainReply));
  auto backend = make_backend(cloud(server));
  ASSERT_TRUE(backend->chat("m", {Message::user("a")}, {}, {}).has_value());
  EXPECT_FALSE(backend->sends_enable_thinking());
  ASSERT_TRUE(backend->chat("m", {Message::user("b")}, {}, {}).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(body_of(requests[0]).contains("enable_thinking"));
  EXPECT_FALSE(body_of(requests[1]).contains("enable_thinking"));
  EXPECT_FALSE(body_of(requests[2]).contains("enable_thinking"));
}

// Only a 400 whose text names enable_thinking leads to a repeat. The first server's error does
// not, so one request is made and the switch stays on. The second server refuses the repeat as
// well, and that error is returned after two requests, so there is no endless retry.
TEST(OpenAiBackendTest, OtherRejectionsAreReturnedAsTheyCame) {
  FakeModelServer server;
  server.on("POST", kPath, FakeReply::json("bad request: messages", 400));
  auto backend = make_backend(cloud(server));
  ChatResult first = backend->chat("m", {}, {}, {});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text(), "HTTP 400: bad request: messages");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(backend->sends_enable_thinking());

  FakeModelServer twice;
  twice.on("POST", kPath, FakeReply::json("enable_thinking is not allowed", 400));
  auto stubborn = make_backend(cloud(twice));
  ChatResult retried = stubborn->chat("m", {}, {}, {});
  ASSERT_FALSE(retried.has_value());
  EXPECT_EQ(retried.error().text(), "HTTP 400: enable_thinking is not allowed");
  EXPECT_EQ(twice.requests().size(), 2u);
}

TEST(OpenAiBackendTest, LocalEngineStreamsTheRequestedModelAndHonoursTheFlag) {
  FakeModelServer server;
  server.on("POST", kPath,
            FakeReply::sse({R"({"choices":[{"delta":{"content":"Hel"}}]})",
                            R"({"choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})",
                            "[DONE]"}));
  OpenAiBackendSettings settings;
  settings.base_url = server.base_url() + "/v1";
  settings.stream = true;
  // 0.5 has an exact binary form, so it still prints as 0.5 in the body compared below.
  settings.temperature = 0.5f;
  settings.max_tokens = 100;
  auto backend = make_backend(settings);
  EXPECT_EQ(backend->model_name("qwen/qwen3-8b"), "qwen/qwen3-8b");

  std::string streamed;
  ChatResult reply = backend->chat("qwen/qwen3-8b", {Message::user("hi")}, {},
                                   [&](const StreamDelta& d) { streamed += d.text; });
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->message.content, "Hello");
  EXPECT_EQ(streamed, "Hello");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  // Comparing the whole body also proves that enable_thinking is not sent with these settings.
  EXPECT_EQ(
      base::dumpCompact(body_of(requests[0])),
      R"({"model":"qwen/qwen3-8b","messages":[{"role":"user","content":"hi"}],"stream":true,"max_tokens":100,"temperature":0.5})");

  // A flag that is already set ends the streaming call with an error. Attaching null detaches it,
  // so the last call succeeds even though the flag itself is still true.
  CancelFlag flag = make_cancel_flag();
  backend->attach(flag);
  flag->store(true);
  ChatResult cancelled = backend->chat("qwen/qwen3-8b", {}, {}, {});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().text(), "cancelled by user");
  backend->attach(nullptr);
  EXPECT_TRUE(backend->chat("qwen/qwen3-8b", {}, {}, {}).has_value());
}

// Without streaming, a flag set before the call does not stop it, unlike in the streaming test
// above.
TEST(OpenAiBackendTest, ThePlainModeIgnoresTheCancelFlag) {
  FakeModelServer server;
  server.on("POST", kPath, FakeReply::json(kPlainReply));
  auto backend = make_backend(cloud(server));
  CancelFlag flag = make_cancel_flag();
  flag->store(true);
  backend->attach(flag);
  EXPECT_TRUE(backend->chat("m", {}, {}, {}).has_value());
}

// Three failures are provoked with the key in the settings: an HTTP 500, a refused connection in
// plain mode and the same refusal in streaming mode. The capture is created first so that it is in
// place for the log lines of all three.
TEST(OpenAiBackendTest, TheKeyNeverShowsInErrorsOrLogs) {
  base::LogCapture capture;
  FakeModelServer server;
  server.on("POST", kPath, FakeReply::json("upstream failed", 500));
  std::vector<std::string> texts;
  auto failing = make_backend(cloud(server));
  // Taking error() without a check relies on the call failing, as the queued 500 ensures.
  texts.push_back(failing->chat("m", {}, {}, {}).error().text());

  OpenAiBackendSettings gone = cloud(server);
  gone.base_url = testing::unused_loopback_url() + "/v1";
  texts.push_back(make_backend(gone)->chat("m", {}, {}, {}).error().text());
  gone.stream = true;
  texts.push_back(make_backend(gone)->chat("m", {}, {}, {}).error().text());

  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  }
  for (const auto& entry : capture.entries()) {
    EXPECT_EQ(entry.message.find(kKey), std::string::npos) << entry.message;
  }
}

}  // namespace
}  // namespace kavrik
