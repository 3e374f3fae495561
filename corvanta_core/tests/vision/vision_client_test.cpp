/*
 * Checks the vision client against a fake HTTP server on this machine. A test sets the reply for a
 * path, calls askVision or modelCapabilities, and compares the returned value, the recorded
 * requests or the text of the ExtractError. Failed chats are expected to throw, whereas a failed
 * capability query gives nullopt.
 */
#include "corvanta_core/vision/vision_client.h"

#include <gtest/gtest.h>

#include "corvanta_core/testing/fake_vision_server.h"

namespace corvanta::testing {
namespace {

using base::Json;

class VisionClientTest : public ::testing::Test {
 protected:
  ExtractRequest request() {
    ExtractRequest out;
    out.prompt = "Read it.";
    out.schema = Json{{"type", "object"}};
    return out;
  }
  // Returns the error's text, or "no failure" when nothing was thrown, so a missing error shows up
  // in the caller's comparison. Exceptions of other types pass through and fail the test.
  std::string failure(const std::function<void()>& call) {
    try {
      call();
      return "no failure";
    } catch (const ExtractError& error) {
      return error.what();
    }
  }
  // The content is JSON text held in a JSON string, so the client has to parse twice: first the
  // body, then the content.
  static VisionReply chatAnswer(const std::string& content) {
    return VisionReply{200,
                       Json{{"message", {{"role", "assistant"}, {"content", content}}}}.dump()};
  }

  FakeVisionServer _server;
  VisionTimeouts _timeouts{std::chrono::seconds(5), std::chrono::milliseconds(300),
                           std::chrono::milliseconds(300)};
};

TEST_F(VisionClientTest, TheChatRequestHasItsMembersInOrderWithBase64Images) {
  _server.on("/api/chat", chatAnswer(R"({"date":"2024-01-02","total":null})"));
  // An address with a trailing slash must lead to the same path, not to "//api/chat".
  for (const std::string& address : {_server.address(), _server.address() + "/"}) {
    const Json answer = askVision(address, "llava", request(), {{1, 2, 3}, {0xff}}, _timeouts);
    EXPECT_EQ(answer, (Json{{"date", "2024-01-02"}, {"total", nullptr}}));
  }
  const std::vector<VisionRequest> requests = _server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[1].path, "/api/chat");
  EXPECT_EQ(requests[0].contentType, "application/json; charset=utf-8");
  // The body is compared as text, so member order and spacing count. Bytes 1, 2, 3 encode to
  // "AQID" without padding, and the single byte 0xff to "/w==" with two padding signs.
  EXPECT_EQ(requests[0].body,
            R"({"model":"llava","stream":false,"format":{"type":"object"},)"
            R"("options":{"temperature":0},"messages":[{"role":"user","content":"Read it.",)"
            R"("images":["AQID","/w=="]}]})");
}

TEST_F(VisionClientTest, FailuresReadAsSentencesForThePerson) {
  const std::string address = _server.address();
  auto ask = [&](const std::string& server) {
    return failure([&] { askVision(server, "llava", request(), {}, _timeouts); });
  };
  // Each call of on for the same path replaces the reply before it. A JSON error member is quoted
  // by itself, and a body that is not JSON is quoted whole.
  _server.on("/api/chat", VisionReply{404, R"({"error":"model 'x' not found"})"});
  EXPECT_EQ(ask(address), "the model server said: model 'x' not found");
  _server.on("/api/chat", VisionReply{500, "<html>broken</html>", "text/html"});
  EXPECT_EQ(ask(address), "the model server said: <html>broken</html>");
  // This content is valid JSON but an array, the next is prose, and the third reply has no
  // message. All three give the same sentence.
  _server.on("/api/chat", chatAnswer("[1, 2]"));
  EXPECT_EQ(ask(address), "llava did not answer in the shape asked");
  _server.on("/api/chat", chatAnswer("Sure! The date is"));
  EXPECT_EQ(ask(address), "llava did not answer in the shape asked");
  _server.on("/api/chat", VisionReply{200, R"({"done":true})"});
  EXPECT_EQ(ask(address), "llava did not answer in the shape asked");
  // The byte 0xff cannot occur in UTF-8, and this has its own message, apart from the one for a
  // wrong shape.
  _server.on("/api/chat", VisionReply{200, "{\"message\":\"\xff\"}"});
  EXPECT_EQ(ask(address), "the model server's answer is not UTF-8 text");

  int closedPort = 0;
  {
    // This server lives only long enough to learn a port number. It is destroyed at the end of the
    // block, before the client tries that port.
    FakeVisionServer gone;
    closedPort = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(ask(closed), "no model server at " + closed);
}

TEST_F(VisionClientTest, AStalledServerTakesTooLong) {
  VisionReply stall;
  stall.stall = true;
  _server.on("/api/chat", stall);
  EXPECT_EQ(failure([&] { askVision(_server.address(), "llava", request(), {}, _timeouts); }),
            "the model took too long");
}

TEST_F(VisionClientTest, AnEndlessAnswerIsCutOffAtSixteenMebibytes) {
  VisionReply endless;
  // One MiB over the limit, so the client has to stop by its own count.
  endless.endlessBytes = kMaxVisionAnswerBytes + (1u << 20);
  _server.on("/api/chat", endless);
  VisionTimeouts patient = _timeouts;
  // With the longer limit, the size check and not the timeout should end the call, even on a slow
  // machine.
  patient.chat = std::chrono::seconds(30);
  EXPECT_EQ(failure([&] { askVision(_server.address(), "llava", request(), {}, patient); }),
            "the model server's answer is larger than 16 MiB");
}

TEST_F(VisionClientTest, CapabilitiesOrNothing) {
  _server.on("/api/show", VisionReply{200, R"({"capabilities":["completion","vision"]})"});
  EXPECT_EQ(modelCapabilities(_server.address(), "llava", _timeouts),
            (std::vector<std::string>{"completion", "vision"}));
  EXPECT_EQ(_server.requests().back().body, R"({"model":"llava"})");
  // A reply without the list gives an empty vector, which callers can tell from the nullopt of an
  // error status or an unreachable server.
  _server.on("/api/show", VisionReply{200, R"({"license":"x"})"});
  EXPECT_EQ(modelCapabilities(_server.address(), "llava", _timeouts), std::vector<std::string>{});
  _server.on("/api/show", VisionReply{404, R"({"error":"model 'llava' not found"})"});
  EXPECT_EQ(modelCapabilities(_server.address(), "llava", _timeouts), std::nullopt);
  EXPECT_EQ(modelCapabilities("http://127.0.0.1:1", "llava", _timeouts), std::nullopt);
}

}  // namespace
}  // namespace corvanta::testing
