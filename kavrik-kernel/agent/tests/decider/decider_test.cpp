/*
 * Runs the deciders against a fake model server and checks both directions of the exchange: the
 * body that is posted, and the answers or error text that come back. There are two ways in: the
 * decide method of a decider object, whose error is plain text, and the free function
 * query_decider, whose error can be inspected by kind and status. The HTTP client in use has long
 * limits of its own, so an early end shows the decider's own limit at work. Tests that need a
 * server start their own, so recorded requests do not mix.
 */
#include "kavrik_agent/decider/decider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <variant>

#include "support/answer_wait.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;
using testing::kAnswerWait;

// Gives probabilities for two of the three criteria in intent_question, so a reply that leaves one
// out (follow_up) is still accepted.
constexpr const char* kIntentReply =
    R"({"model":"d1:latest","answers":{"intent":{"type":"choice","choice":"task",)"
    R"("probabilities":{"task":0.75,"question":0.25},"confidence":0.5}}})";

// The criteria are listed out of alphabetical order, which lets the posted body show that they are
// sent sorted by name.
DeciderQuestions intent_question() {
  ChoiceQuestion intent;
  intent.instructions = "What is the user doing with this message?";
  intent.criteria = {{"task", "work"}, {"question", "a question"}, {"follow_up", "more"}};
  return {{"intent", intent}};
}

// Both limits are 60 seconds, far above the 200 ms used in the stalled server test, so the client
// cannot be the one that ends that call.
std::shared_ptr<const HttpClient> slow_limits_client() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(60);
  options.read_timeout = std::chrono::seconds(60);
  return std::make_shared<const HttpClient>(options);
}

TEST(NoDeciderTest, NameAndRefusal) {
  const NoDecider decider;
  EXPECT_EQ(decider.name(), "none");
  // The refusal comes back as an error, not as an empty set of answers, so a caller can tell it
  // from a model that answered nothing.
  const auto answers = decider.decide("state", intent_question());
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error(), "no decision model configured");
}

TEST(SystemOneDeciderTest, FieldsNameAndTimeLimits) {
  // Three inputs need repair here: the trailing slashes are stripped, the null client is replaced
  // by a usable one, and the zero time limit is raised to 1 ms.
  const SystemOneDecider decider("http://127.0.0.1:11434///", nullptr, "d1:latest",
                                 milliseconds(0));
  EXPECT_EQ(decider.name(), "ollama systemone \u00b7 d1:latest");
  EXPECT_EQ(decider.base_url(), "http://127.0.0.1:11434");
  EXPECT_NE(decider.client(), nullptr);
  EXPECT_EQ(decider.timeout(), milliseconds(1));

  EXPECT_EQ(decider_timeout(0), milliseconds(1));
  EXPECT_EQ(decider_timeout(1500), milliseconds(1500));
  // A value too large for the clock is held at the ceiling, never wrapped.
  EXPECT_EQ(decider_timeout(std::numeric_limits<std::uint64_t>::max()), kMaxDeciderTimeout);
  // The constructor applies the same ceiling as decider_timeout, so a limit given directly as
  // milliseconds cannot get past it.
  const SystemOneDecider huge("http://x", nullptr, "m", milliseconds::max());
  EXPECT_EQ(huge.timeout(), kMaxDeciderTimeout);
}

TEST(SystemOneDeciderTest, DecidePostsTheBodyAndReturnsTheAnswers) {
  FakeModelServer server;
  server.on("POST", "/v1/systemone", FakeReply::json(kIntentReply));
  // The extra slash must go before the path is appended; otherwise the request would be for
  // //v1/systemone and not the path expected below.
  const SystemOneDecider decider(server.base_url() + "/", slow_limits_client(), "d1:latest",
                                 kAnswerWait);
  const auto answers = decider.decide("Latest user message", intent_question());
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 1u);
  const auto& choice = std::get<SystemOneChoice>(answers->at("intent"));
  EXPECT_EQ(choice.choice, "task");
  // Exact comparison works because 0.75 and 0.5 have exact binary forms.
  EXPECT_EQ(choice.probabilities.at("task"), 0.75);
  EXPECT_EQ(choice.confidence, 0.5);

  const auto requests = server.requests();
  // One call to decide makes one request, with no probe or retry around it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/systemone");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model":"d1:latest","state":"Latest user message","questions":{"intent":)"
            R"({"type":"choice","instructions":"What is the user doing with this message?",)"
            R"("criteria":{"follow_up":"more","question":"a question","task":"work"}}}})");
}

TEST(QueryDeciderTest, ErrorStatusCarriesTheFirst300Characters) {
  FakeModelServer server;
  // The letter takes two bytes in UTF-8, so the body is 2000 bytes long. A cut after 300
  // characters therefore keeps 600 bytes, while a cut counted in bytes would keep half of that.
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    body += "\u00e9";
  }
  server.on("POST", "/v1/systemone", FakeReply::json(body, 404));
  const auto response =
      query_decider(slow_limits_client(), server.base_url(), DeciderRequest{}, kAnswerWait);
  ASSERT_FALSE(response);
  // The pointer is null when the error is of another kind, so it is asserted before the status and
  // body are read.
  const auto* status = response.error().get_if<KernelError::Status>();
  ASSERT_NE(status, nullptr) << response.error().debug();
  EXPECT_EQ(status->status, 404);
  EXPECT_EQ(status->body, body.substr(0, 600));
  EXPECT_EQ(response.error().text(), "HTTP 404: " + body.substr(0, 600));
}

TEST(QueryDeciderTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  FakeModelServer server;
  FakeReply stalled = FakeReply::json(kIntentReply);
  stalled.stall_before_head = true;
  server.on("POST", "/v1/systemone", stalled);
  const auto response =
      query_decider(slow_limits_client(), server.base_url(), DeciderRequest{}, milliseconds(200));
  ASSERT_FALSE(response);
  ASSERT_EQ(response.error().kind(), KernelErrorKind::Http);
  EXPECT_NE(response.error().text().find("timed out"), std::string::npos)
      << response.error().text();
}

TEST(QueryDeciderTest, AClockSizedTimeLimitDoesNotOverflow) {
  FakeModelServer server;
  server.on("POST", "/v1/systemone", FakeReply::json(kIntentReply));
  // Adding this limit to the current time would overflow the clock and could put the deadline in
  // the past. Getting an answer shows the limit was lowered first.
  const auto response =
      query_decider(slow_limits_client(), server.base_url(), DeciderRequest{}, milliseconds::max());
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->model, "d1:latest");
}

TEST(QueryDeciderTest, RepliesThatDoNotFitAreHttpErrors) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The last three bodies test limits, not shape: 1e999 is beyond the largest double (about
  // 1.8e308), 2000 open brackets exceed the nesting limit, and about 3 MiB of text exceeds the
  // 1048576 byte cap.
  const Case cases[] = {
      {R"({"model":"m"})", "missing field `answers` of struct SystemOneResponse"},
      {R"({"answers":{}} trailing)", "while reading struct SystemOneResponse"},
      {R"({"answers":{"q":{"type":"noul","noul":1e999}}})",
       "number out of range while reading struct SystemOneResponse"},
      {R"({"answers":{},"usage":)" + std::string(2000, '['),
       "recursion limit exceeded while reading struct SystemOneResponse"},
      {R"({"answers":{},"usage":")" + std::string(3 * 1024 * 1024, 'x') + "\"}",
       "the body is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    FakeModelServer server;
    const std::string url = server.base_url() + "/v1/systemone";
    server.on("POST", "/v1/systemone", FakeReply::json(c.body));
    const auto response =
        query_decider(slow_limits_client(), server.base_url(), DeciderRequest{}, kAnswerWait);
    ASSERT_FALSE(response) << c.error;
    ASSERT_EQ(response.error().kind(), KernelErrorKind::Http) << response.error().debug();
    const std::string& text = response.error().text();
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The detail from the table may stand anywhere after it.
    EXPECT_EQ(text.rfind("error decoding response body for url (" + url + "): ", 0), 0u) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

TEST(QueryDeciderTest, UnreachableServerIsTheClientsError) {
  const SystemOneDecider decider(testing::unused_loopback_url(), slow_limits_client(), "m",
                                 kAnswerWait);
  const auto answers = decider.decide("state", intent_question());
  ASSERT_FALSE(answers);
  // The wording belongs to the client, so the test asks just that some text reaches the caller
  // through decide.
  EXPECT_FALSE(answers.error().empty());
}

}  // namespace
}  // namespace kavrik
