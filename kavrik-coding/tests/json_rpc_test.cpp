#include "kavrik_coding/json_rpc.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/written_lines.h"

namespace kavrik::coding {
namespace {

using base::Json;
using testing::WrittenLines;

class JsonRpcTest : public ::testing::Test {
 protected:
  WrittenLines written_;
  JsonRpcConnection connection_{written_.writer()};
};

struct MalformedCase {
  std::string line;
  std::string answer;
};

TEST_F(JsonRpcTest, MalformedLinesGetTheirErrorAndTheConnectionGoesOn) {
  const std::vector<MalformedCase> cases = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"message":"syntax error while parsing value - invalid literal; last read: 'no'"}}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request","data":{"message":"batches are not supported"}}})"},
      {"42",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request","data":{"message":"a message must be a JSON object"}}})"},
      {R"({"id":3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request","data":{"message":"jsonrpc must be \"2.0\""}}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":7})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request","data":{"message":"method must be a text"}}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request","data":{"message":"id must be an integer or a text"}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid request","data":{"message":"params must be an object or an array"}}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"session/set_mode","params":{}})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found","data":{"method":"session/set_mode"}}})"},
  };
  for (const MalformedCase& entry : cases) {
    connection_.receive_line(entry.line);
    EXPECT_EQ(written_.take(), std::vector<std::string>{entry.answer}) << entry.line;
  }
  // Blank lines and notifications nobody handles are passed over quietly.
  connection_.receive_line("  \r");
  connection_.receive_line(R"({"jsonrpc":"2.0","method":"unknown/notice","params":{}})");
  EXPECT_TRUE(written_.take().empty());
  connection_.line_too_long("a line longer than 10 bytes was dropped");
  EXPECT_EQ(
      written_.take(),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request","data":{"message":"a line longer than 10 bytes was dropped"}}})"});
}

TEST_F(JsonRpcTest, IdZeroIsAnIdAndTextIdsComeBackUnchanged) {
  connection_.on_request("ping", [](const Json& params, Responder& responder) {
    responder.reply(Json{{"echo", params}});
  });
  connection_.receive_line(R"({"jsonrpc":"2.0","id":0,"method":"ping","params":{"n":1}})");
  connection_.receive_line(R"({"jsonrpc":"2.0","id":"zero","method":"ping"})");
  EXPECT_EQ(written_.take(),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":0,"result":{"echo":{"n":1}}})",
                                      R"({"jsonrpc":"2.0","id":"zero","result":{"echo":null}})"}));
}

TEST_F(JsonRpcTest, AResponderAnswersLaterFromAnotherThreadAndOnlyOnce) {
  std::promise<Responder> handed;
  connection_.on_request(
      "slow", [&](const Json&, Responder& responder) { handed.set_value(std::move(responder)); });
  connection_.receive_line(R"({"jsonrpc":"2.0","id":7,"method":"slow"})");
  EXPECT_TRUE(written_.take().empty());
  std::thread answering([responder = handed.get_future().get()]() mutable {
    responder.reply(Json{{"done", true}});
    responder.reply(Json{{"done", false}});
  });
  answering.join();
  EXPECT_EQ(written_.take(),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":7,"result":{"done":true}})"});
}

TEST_F(JsonRpcTest, AHandlerThatThrowsOrDropsItsResponderStillAnswers) {
  connection_.on_request("throws",
                         [](const Json&, Responder&) { throw std::runtime_error("boom"); });
  connection_.on_request("drops", [](const Json&, Responder& responder) {
    const Responder dropped = std::move(responder);
  });
  connection_.receive_line(R"({"jsonrpc":"2.0","id":1,"method":"throws"})");
  connection_.receive_line(R"({"jsonrpc":"2.0","id":2,"method":"drops"})");
  EXPECT_EQ(
      written_.take(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error","data":{"message":"boom"}}})",
          R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Internal error","data":{"message":"the request was dropped without an answer"}}})"}));
}

TEST_F(JsonRpcTest, NotificationsReachTheirHandlerInOrder) {
  std::vector<Json> seen;
  connection_.on_notification("session/cancel",
                              [&](const Json& params) { seen.push_back(params); });
  connection_.receive_line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"n":1}})");
  connection_.receive_line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"n":2}})");
  EXPECT_EQ(seen, (std::vector<Json>{Json{{"n", 1}}, Json{{"n", 2}}}));
  EXPECT_TRUE(written_.take().empty());
  EXPECT_TRUE(connection_.notify("session/update", Json{{"a", 1}}));
  EXPECT_TRUE(connection_.notify("session/update", Json{{"a", 2}}));
  EXPECT_EQ(written_.take(),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","method":"session/update","params":{"a":1}})",
                R"({"jsonrpc":"2.0","method":"session/update","params":{"a":2}})"}));
  // Lines written by hand go out with one call of the writer.
  EXPECT_TRUE(connection_.notify_lines("{\"n\":1}\n{\"n\":2}\n"));
  EXPECT_EQ(written_.writes(), 3);
  EXPECT_EQ(written_.take(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST_F(JsonRpcTest, RequestsToTheClientAreNumberedFromZeroAndAwaitedById) {
  std::vector<RpcOutcome> answers(2);
  connection_.request("fs/read_text_file", Json{{"path", "/a"}},
                      [&](RpcOutcome outcome) { answers[0] = std::move(outcome); });
  connection_.request("fs/read_text_file", Json{{"path", "/b"}},
                      [&](RpcOutcome outcome) { answers[1] = std::move(outcome); });
  EXPECT_EQ(
      written_.take(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":0,"method":"fs/read_text_file","params":{"path":"/a"}})",
          R"({"jsonrpc":"2.0","id":1,"method":"fs/read_text_file","params":{"path":"/b"}})"}));
  // Answered out of order; an answer to no request is ignored.
  connection_.receive_line(
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"Resource not found"}})");
  connection_.receive_line(R"({"jsonrpc":"2.0","id":9,"result":{}})");
  connection_.receive_line(R"({"jsonrpc":"2.0","id":0,"result":{"content":"A"}})");
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(*answers[0], (Json{{"content", "A"}}));
  ASSERT_FALSE(answers[1].has_value());
  EXPECT_EQ(answers[1].error(), (JsonRpcError{-32002, "Resource not found", std::nullopt}));
  EXPECT_TRUE(written_.take().empty());
}

TEST_F(JsonRpcTest, ClosingFailsTheWaitingRequestsAndStopsWriting) {
  std::optional<RpcOutcome> answer;
  connection_.request("fs/write_text_file", Json::object(),
                      [&](RpcOutcome outcome) { answer = std::move(outcome); });
  (void)written_.take();
  connection_.close();
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), rpc_error_because(kInternalError, "the connection closed"));
  EXPECT_FALSE(connection_.notify("session/update", Json::object()));
  EXPECT_FALSE(connection_.notify_lines("{}\n"));
  std::optional<RpcOutcome> late;
  connection_.request("fs/read_text_file", Json::object(),
                      [&](RpcOutcome outcome) { late = std::move(outcome); });
  ASSERT_TRUE(late && !late->has_value());
  EXPECT_TRUE(written_.take().empty());
}

TEST_F(JsonRpcTest, ARequestWhoseLineCannotBeWrittenFailsAtOnce) {
  written_.fail_writes();
  std::optional<RpcOutcome> answer;
  connection_.request("fs/read_text_file", Json::object(),
                      [&](RpcOutcome outcome) { answer = std::move(outcome); });
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().code, kInternalError);
}

TEST(JsonRpcErrorTest, StandardTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {-32700, "Parse error"},    {-32600, "Invalid request"}, {-32601, "Method not found"},
      {-32602, "Invalid params"}, {-32603, "Internal error"},  {-32002, "Resource not found"},
      {-1, "Unknown error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(standard_error_text(code), text) << code;
}

}  // namespace
}  // namespace kavrik::coding
