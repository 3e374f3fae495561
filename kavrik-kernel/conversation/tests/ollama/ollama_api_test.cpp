/*
 * Runs the Ollama HTTP client functions against a scripted loopback server and checks what they
 * make of each reply. A test queues canned replies for a method and path, calls the client with
 * the server's base URL, then compares the parsed value or the error. Replies queued for one path
 * are served in the order they were added, and the last one goes on answering after that. The
 * recorded requests show afterwards what was sent, and their count tells a cached answer from a
 * fresh ask.
 */
#include "kavrik_conversation/ollama/ollama_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using testing::FakeModelServer;
using testing::FakeReply;
using ::testing::HasSubstr;

using Models = tl::expected<std::vector<ModelInfo>, KernelError>;

// The slash added to the base URL must be trimmed by the client, or the path would not match the
// one registered here.
Models tags_reply(const std::string& body, int status = 200) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(body, status));
  return list_ollama_models(OllamaApiClient(server.base_url() + "/"));
}

// Unknown keys such as `extra` and `other` are ignored. The second model has no size or digest, so
// these read as 0 and an empty string, and its null details stay null.
TEST(OllamaApiTest, ReadsTheModelList) {
  const Models models = tags_reply(
      R"({"models":[{"name":"a:1","size":42,"digest":"d","details":{"family":"x"},"extra":1},)"
      R"({"name":"b","details":null}],"other":[]})");
  ASSERT_TRUE(models.has_value()) << models.error().text();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0], (ModelInfo{"a:1", 42, "d", base::Json{{"family", "x"}}}));
  EXPECT_EQ((*models)[1], (ModelInfo{"b", 0, "", nullptr}));
}

// Replies that must fail as a whole, and replies that are fine.
TEST(OllamaApiTest, TagsReplyRules) {
  struct Case {
    std::string body;
    int status;
    // Empty: the reply is read; else a part of the error text.
    std::string error;
  };
  // An object may also come as an array of its fields in order: in `[[["only-name"]]]` the outer
  // array is the reply, the next the model list, and the inner one a model with just a name. The
  // name has no default, so an empty array as a model fails with length 0.
  const std::vector<Case> cases = {
      {R"({"models":[]})", 200, ""},
      {R"([[["only-name"]]])", 200, ""},
      {R"({})", 200, "missing field `models`"},
      {R"({"models":[{"name":"a","size":-1}]})", 200, "invalid value: integer `-1`, expected u64"},
      {R"({"models":[{"name":"a","size":1.5}]})", 200, "expected u64"},
      {R"({"models":[{"name":null}]})", 200, "invalid type: null, expected a string"},
      {R"({"models":[{"name":"a","name":"b"}]})", 200, "duplicate field `name`"},
      {R"({"models":[[]]})", 200, "invalid length 0"},
      {R"({"models":[]} x)", 200, "syntax error"},
      {R"({"models":[]})", 404, "HTTP status 404"},
  };
  for (const Case& test : cases) {
    const Models models = tags_reply(test.body, test.status);
    if (test.error.empty()) {
      EXPECT_TRUE(models.has_value()) << test.body;
      continue;
    }
    ASSERT_FALSE(models.has_value()) << test.body;
    // Bad JSON and a bad status share one error kind, so only the text tells them apart.
    EXPECT_EQ(models.error().kind(), KernelErrorKind::Http) << test.body;
    EXPECT_THAT(models.error().text(), HasSubstr(test.error)) << test.body;
  }
}

TEST(OllamaApiTest, ATagsListenerThatNeverAnswersTimesOut) {
  FakeModelServer server;
  FakeReply stalled = FakeReply::json("{}");
  stalled.stall_before_head = true;
  server.on("GET", "/api/tags", stalled);
  const Models models =
      list_ollama_models(OllamaApiClient(server.base_url(), std::chrono::milliseconds(200)));
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(models.error().kind(), KernelErrorKind::Http);
  // The release comes after the result is checked, so it was the 200 ms time-out that ended the
  // call.
  server.release();
}

TEST(OllamaApiTest, ReadsTheVersion) {
  FakeModelServer server;
  server.on("GET", "/api/version", FakeReply::json(R"({"version":"0.12.3"})"));
  EXPECT_EQ(ollama_version(OllamaApiClient(server.base_url())), "0.12.3");
}

// The three replies are used up in order: a list whose non-string entry 3 is dropped, a reply with
// no list, which is an empty answer and not a failure, and a 404, which gives no value.
TEST(OllamaApiTest, CapabilitiesKeepOnlyTheirNames) {
  FakeModelServer server;
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion","vision",3]})"));
  server.on("POST", "/api/show", FakeReply::json(R"({"license":"x"})"));
  server.on("POST", "/api/show", FakeReply::json(R"({"error":"no such model"})", 404));
  EXPECT_THAT(*query_model_capabilities(server.base_url() + "///", "m"),
              ElementsAre("completion", "vision"));
  EXPECT_THAT(*query_model_capabilities(server.base_url(), "m"), ElementsAre());
  EXPECT_FALSE(query_model_capabilities(server.base_url(), "m").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/show");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
}

// The cache is process-wide: each test uses model names of its own.
TEST(OllamaApiTest, BlockingQueryAsksOncePerModelAndForgetsNoAnswer) {
  // The 503 gives no value and is not remembered, so the second ask goes out and its answer is
  // kept. The third ask adds no request, which leaves the count at 2; a new model name raises it
  // to 3.
  FakeModelServer server;
  server.on("POST", "/api/show", FakeReply::json("starting", 503));
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["vision"]})"));
  Config config;
  config.ollama_host = server.base_url();
  const EnvLookup env = fixed_env({});
  EXPECT_FALSE(query_model_capabilities_blocking(env, config, "cache-test:1").has_value());
  EXPECT_THAT(*query_model_capabilities_blocking(env, config, "cache-test:1"),
              ElementsAre("vision"));
  EXPECT_THAT(*query_model_capabilities_blocking(env, config, "cache-test:1"),
              ElementsAre("vision"));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(*query_model_capabilities_blocking(env, config, "cache-test:2"),
              ElementsAre("vision"));
  EXPECT_EQ(server.requests().size(), 3u);
}

// Both asks use one model name, so the second also shows that the first left no "unknown" behind
// in the cache.
TEST(OllamaApiTest, BlockingQueryAsksNothingOfALocalOpenAiEngine) {
  FakeModelServer server;
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["vision"]})"));
  Config config;
  config.ollama_host = server.base_url();
  config.backend = Backend::LmStudio;
  EXPECT_FALSE(
      query_model_capabilities_blocking(fixed_env({}), config, "cache-test:3").has_value());
  config.backend = Backend::Ollama;
  EXPECT_TRUE(query_model_capabilities_blocking(fixed_env({}), config, "cache-test:3").has_value());
  // Only the second ask reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OllamaApiTest, AudioCapability) {
  FakeModelServer server;
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion","audio"]})"));
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion"]})"));
  EXPECT_TRUE(model_supports_audio_blocking(server.base_url() + "///", "m"));
  EXPECT_FALSE(model_supports_audio_blocking(server.base_url(), "m"));
  // With nothing listening the answer is plain false: this function has no way to report an error.
  EXPECT_FALSE(model_supports_audio_blocking(testing::unused_loopback_url(), "m"));
  EXPECT_EQ(server.requests().at(0).path, "/api/show");
}

}  // namespace
}  // namespace kavrik
