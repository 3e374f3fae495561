/*
 * Drives an AcpClient without a real agent: outgoing lines are collected in a vector, and incoming
 * ones are handed straight to onLine. A manual clock makes time-outs run without real waiting. The
 * tests pair requests with answers by id, then cover failures, questions from the agent,
 * notifications and the end of output. The last tests feed LineSplitter chunks that cut lines at
 * awkward places.
 */
#include "corvanta_core/acp/acp_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvanta {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Ids count from one in each test, because every test gets a fresh fixture and client.
class AcpClientTest : public ::testing::Test {
 protected:
  AcpClientTest() {
    _client.onNotification = [this](const std::string& method, const Json& params) {
      _notes.push_back(method + " " + base::dumpCompact(params));
    };
    _client.onExit = [this] { ++_exits; };
  }

  // Sends a request and keeps its outcome.
  std::shared_ptr<std::optional<AcpResult>> ask(const std::string& method,
                                                base::Duration limit = 30s) {
    // Shared with the callback, so it stays valid however late the answer comes. The outer
    // optional stays empty until the callback runs; the AcpResult inside then tells success from
    // failure.
    auto outcome = std::make_shared<std::optional<AcpResult>>();
    _client.request(method, Json{{"n", 1}}, limit, [outcome](AcpResult r) { *outcome = r; });
    return outcome;
  }

  // Members are built in this order: the loop needs the clock, and the client needs the loop. The
  // client's sender also uses _sent and _connected, so they come before it.
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::vector<std::string> _sent;
  bool _connected = true;
  AcpClient _client{_loop, [this](std::string_view line) -> base::Result<void> {
                      if (!_connected) return base::fail("io", "stdio is not connected");
                      _sent.emplace_back(line);
                      return {};
                    }};
  std::vector<std::string> _notes;
  int _exits = 0;
};

TEST_F(AcpClientTest, RequestsCountFromOneAndMatchAnswersById) {
  auto first = ask("initialize");
  auto second = ask("session/new");
  EXPECT_EQ(_sent, (std::vector<std::string>{
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"n":1}})"
                       "\n",
                       R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"n":1}})"
                       "\n"}));
  // Answered in reverse order, to show that the id decides which request is completed.
  _client.onLine(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1"}})");
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((**second)->at("sessionId"), "s1");
  EXPECT_FALSE(first->has_value());
  _client.onLine(R"({"jsonrpc":"2.0","id":1,"result":[1]})");
  ASSERT_TRUE(first->has_value() && (*first)->has_value());
  // A result that is not an object, here [1], reaches the caller as an empty object.
  EXPECT_EQ(***first, Json::object());
  // A second answer to the same id, or one never sent, is ignored.
  _client.onLine(R"({"jsonrpc":"2.0","id":1,"result":{"again":true}})");
  _client.onLine(R"({"jsonrpc":"2.0","id":7,"result":{}})");
  EXPECT_EQ(***first, Json::object());
}

TEST_F(AcpClientTest, ErrorAnswersFailTheRequest) {
  // Only a string "message" is used as the text; otherwise the whole error value is shown as
  // compact JSON.
  const struct {
    const char* error;
    const char* text;
  } cases[] = {
      {R"({"code":5,"message":"nope"})", "AcpError: nope"},
      {R"("plain")", R"(AcpError: "plain")"},
      {R"({"code":5})", R"(AcpError: {"code":5})"},
      {R"({"code":5,"message":7})", R"(AcpError: {"code":5,"message":7})"},
  };
  for (const auto& c : cases) {
    auto outcome = ask("session/prompt");
    // Each case sends one line, so the number of lines sent equals the id of the latest request.
    _client.onLine(R"({"jsonrpc":"2.0","id":)" + std::to_string(_sent.size()) + R"(,"error":)" +
                   c.error + "}");
    ASSERT_TRUE(outcome->has_value()) << c.error;
    ASSERT_FALSE(outcome->value().has_value()) << c.error;
    EXPECT_EQ(outcome->value().error().text(), c.text);
  }
}

TEST_F(AcpClientTest, ATimedOutRequestForgetsItsIdAndIgnoresTheLateAnswer) {
  // The slow request has id 1 and the quick one id 2. After 2 s only the quick one has run out;
  // the other still has 3 s left.
  auto slow = ask("session/prompt", 5s);
  auto quick = ask("initialize", 2s);
  _loop.runFor(2s);
  ASSERT_TRUE(quick->has_value());
  EXPECT_EQ(quick->value().error().kind, AcpErrorKind::timedOut);
  EXPECT_EQ(quick->value().error().text(), "initialize got no answer within 2 s");
  EXPECT_FALSE(slow->has_value());
  _client.onLine(R"({"jsonrpc":"2.0","id":1,"result":{"stopReason":"end_turn"}})");
  ASSERT_TRUE(slow->has_value());
  EXPECT_EQ(slow->value()->at("stopReason"), "end_turn");
  // The late answer to id 2 must not replace the time-out already reported.
  _client.onLine(R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(quick->value().error().kind, AcpErrorKind::timedOut);
  // Runs past the slow request's 5 s limit, to show that an answered request is not failed by its
  // timer afterwards.
  _loop.runFor(10s);
  EXPECT_TRUE(slow->value().has_value());
}

TEST_F(AcpClientTest, AgentRequestsAreAnsweredByTheHandlerOrWithAnEmptyObject) {
  // With no onRequest handler set, the agent still gets an answer, and its string id comes back
  // unchanged.
  _client.onLine(R"({"jsonrpc":"2.0","id":"r1","method":"fs/read_text_file","params":{}})");
  ASSERT_EQ(_sent.size(), 1u);
  EXPECT_EQ(_sent[0], R"({"jsonrpc":"2.0","id":"r1","result":{}})"
                      "\n");

  std::vector<AcpClient::Respond> waiting;
  _client.onRequest = [&](const std::string& method, const Json& params,
                          AcpClient::Respond respond) {
    if (method == "session/request_permission") {
      waiting.push_back(std::move(respond));
    } else if (method == "boom") {
      respond(base::fail("handler", "no such thing"));
    } else {
      // Answers with the number of members the handler sees. The array [1,2] and missing params
      // both give 0, since params that are no object arrive as an empty one.
      respond(Json(params.size()));
    }
  };
  _client.onLine(R"({"jsonrpc":"2.0","id":8,"method":"session/request_permission","params":{}})");
  _client.onLine(R"({"jsonrpc":"2.0","id":9,"method":"boom"})");
  _client.onLine(R"({"jsonrpc":"2.0","id":10,"method":"other","params":[1,2]})");
  // The waiting question holds up nothing after it.
  ASSERT_EQ(_sent.size(), 3u);
  EXPECT_EQ(_sent[1],
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"no such thing"}})"
            "\n");
  EXPECT_EQ(_sent[2], R"({"jsonrpc":"2.0","id":10,"result":0})"
                      "\n");
  // The kept responder still answers id 8 after ids 9 and 10. The second call sends nothing, so
  // the count stops at four.
  waiting[0](Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}});
  waiting[0](Json::object());
  ASSERT_EQ(_sent.size(), 4u);
  EXPECT_EQ(
      _sent[3],
      R"({"jsonrpc":"2.0","id":8,"result":{"outcome":{"outcome":"selected","optionId":"allow"}}})"
      "\n");
  _client.onLine(R"({"jsonrpc":"2.0","id":11,"method":"x"})");
  ASSERT_EQ(_sent.size(), 5u);
  EXPECT_EQ(_sent[4], R"({"jsonrpc":"2.0","id":11,"result":0})"
                      "\n");
}

TEST_F(AcpClientTest, NotificationsAndUnreadableLines) {
  // Params that are no object are read as {}. The blank, cut-off and array lines below are dropped
  // without a note or a reply.
  _client.onLine(R"({"method":"session/update","params":3})");
  _client.onLine("   ");
  _client.onLine(R"({"jsonrpc":"2.0","method":"session/upd)");
  _client.onLine("[1,2]");
  // A null id makes this a notification and not a request, so nothing is sent back.
  _client.onLine(R"({"jsonrpc":"2.0","id":null,"method":"session/update","params":{"a":1}})");
  EXPECT_EQ(_notes, (std::vector<std::string>{"session/update {}", R"(session/update {"a":1})"}));
  EXPECT_TRUE(_sent.empty());
}

TEST_F(AcpClientTest, TheEndOfOutputFailsOpenRequestsAndTellsTheOwnerOnce) {
  auto first = ask("initialize");
  auto second = ask("session/new");
  // Called twice to show that onExit runs only once.
  _client.onDone();
  _client.onDone();
  EXPECT_EQ(_exits, 1);
  EXPECT_TRUE(_client.closed());
  for (const auto& outcome : {first, second}) {
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(outcome->value().error().text(), "AcpError: agent closed its stdout");
  }
  const std::size_t sent = _sent.size();
  _client.notify(Json{{"sessionId", "s1"}});
  // After the end nothing is sent, and the failure arrives through the loop: the outcome is still
  // empty until runUntilIdle.
  auto late = ask("session/prompt");
  EXPECT_EQ(_sent.size(), sent);
  EXPECT_FALSE(late->has_value());
  _loop.runUntilIdle();
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ(late->value().error().text(), "AcpError: agent is not running");
}

TEST_F(AcpClientTest, CancelIsTheOneNotificationAndAMissingStdinFailsTheRequest) {
  _client.notify(Json{{"sessionId", "s1"}});
  EXPECT_EQ(_sent, (std::vector<std::string>{
                       R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})"
                       "\n"}));
  _connected = false;
  auto outcome = ask("initialize");
  // Unlike a request made after the end of output, a refused write fails the request at once,
  // without running the loop.
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(outcome->value().error().text(), "AcpError: stdio is not connected");
}

TEST(LineSplitter, SplitsAtLfCrAndCrLfAcrossChunks) {
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter;
  // The "d" left over here joins the "e" of the next chunk. The CR that ends "de" and the LF
  // opening the third chunk count as one line end, so no empty line appears between "de" and "f".
  EXPECT_TRUE(splitter.feed("a\nb\rc\r\nd", take));
  EXPECT_TRUE(splitter.feed("e\r", take));
  EXPECT_TRUE(splitter.feed("\nf\r\r", take));
  EXPECT_TRUE(splitter.feed("\n\ng", take));
  // Hands over "g", which had no line end.
  splitter.finish(take);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "de", "f", "", "", "g"}));
}

TEST(LineSplitter, AnOverLongLineStopsTheSplitter) {
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter(8);
  // Eight characters just fit the limit of 8. The next line holds 4 and would grow to 9, so the
  // splitter refuses it and everything after, even the complete line "ok".
  EXPECT_TRUE(splitter.feed("12345678\n1234", take));
  EXPECT_FALSE(splitter.feed("56789", take));
  EXPECT_FALSE(splitter.feed("\nok\n", take));
  splitter.finish(take);
  EXPECT_EQ(lines, std::vector<std::string>{"12345678"});
}

// However the bytes of an over-long line arrive, with its end or without,
// no part of it is taken as a line.
TEST(LineSplitter, AnOverLongLineStopsTheSplitterHoweverItArrives) {
  struct Case {
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {{"123456789{\"id\":1}\n"}},
      {{"1234", "56789{\"id\":1}\n"}},
      {{"ok\n123456789\r\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    auto take = [&](std::string_view line) { lines.emplace_back(line); };
    LineSplitter splitter(8);
    bool taken = true;
    // feed stands before && so that later chunks are still fed after a refusal.
    for (const std::string& chunk : c.chunks) taken = splitter.feed(chunk, take) && taken;
    splitter.finish(take);
    EXPECT_FALSE(taken) << c.chunks.back();
    // Lines before the over-long one may come through; in the first two cases there are none.
    for (const std::string& line : lines) EXPECT_EQ(line, "ok") << c.chunks.back();
  }
}

}  // namespace
}  // namespace corvanta
