/*
 * Runs the model-list functions against a scripted HTTP server on this machine and checks what
 * they send and return. A test scripts the reply for GET /v1/models, calls with the server's base
 * URL, and then looks at the result or the recorded requests. Failures come back as error values
 * of the Http kind, while the reachability functions reduce the same exchange to yes or no.
 */
#include "kavrik_conversation/openai/openai_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;

constexpr milliseconds kTimeout{3000};

TEST(OpenAiModelsTest, ListsTheStringIdsInOrder) {
  FakeModelServer server;
  // Entries without a string id are skipped, not reported: "bare" is no object and 7 is no string,
  // so two of four remain.
  server.on("GET", "/v1/models",
            FakeReply::json(R"({"data":[{"id":"qwen"},"bare",{"id":7},{"id":"gemma"}]})"));
  // The trailing slash must not double in the request path, which is checked below as
  // "/v1/models".
  auto ids = list_openai_models(server.base_url() + "/v1/", "key-1", kTimeout);
  ASSERT_TRUE(ids.has_value()) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<std::string>{"qwen", "gemma"}));
  auto no_key = list_openai_models(server.base_url() + "/v1", "", kTimeout);
  ASSERT_TRUE(no_key.has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1");
  // An empty key sends no Authorization header at all, rather than "Bearer " with nothing behind
  // it.
  EXPECT_FALSE(requests[1].header("Authorization").has_value());
}

TEST(OpenAiModelsTest, AnAnswerWithoutDataIsAnEmptyListAndStillReachable) {
  FakeModelServer server;
  server.on("GET", "/v1/models", FakeReply::json(R"({"object":"list"})"));
  auto ids = list_openai_models(server.base_url() + "/v1", "", kTimeout);
  ASSERT_TRUE(ids.has_value());
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(openai_models_reachable(server.base_url() + "/v1", "", kTimeout));
  EXPECT_EQ(openai_models_reachable_blocking(server.base_url() + "/v1", "", kTimeout), true);
}

TEST(OpenAiModelsTest, FailuresAreHttpKernelErrors) {
  FakeModelServer server;
  server.on("GET", "/v1/models", FakeReply::json("unauthorized", 401));
  auto refused = list_openai_models(server.base_url() + "/v1", "k", kTimeout);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KernelErrorKind::Http);
  EXPECT_EQ(refused.error().text(),
            "HTTP status 401 for url (" + server.base_url() + "/v1/models)");
  EXPECT_FALSE(openai_models_reachable(server.base_url() + "/v1", "k", kTimeout));

  // A successful status with a body that is not JSON has the same error kind as a refusal or a
  // refused connection.
  FakeModelServer garbage;
  garbage.on("GET", "/v1/models", FakeReply::json("<html>"));
  auto unreadable = list_openai_models(garbage.base_url() + "/v1", "", kTimeout);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), KernelErrorKind::Http);

  auto nobody = list_openai_models(testing::unused_loopback_url() + "/v1", "", kTimeout);
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().kind(), KernelErrorKind::Http);
}

TEST(OpenAiModelsTest, ASilentServerIsUnreachableOnceTheTimeOutHasPassed) {
  FakeModelServer server;
  FakeReply silent = FakeReply::json("{}");
  silent.stall_before_head = true;
  server.on("GET", "/v1/models", silent);
  // The short limit replaces kTimeout because this call has to run into it.
  EXPECT_FALSE(openai_models_reachable(server.base_url() + "/v1", "", milliseconds(150)));
  server.release();
}

}  // namespace
}  // namespace kavrik
