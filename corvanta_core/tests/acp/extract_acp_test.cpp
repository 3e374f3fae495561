/*
 * Checks how one JSON object is picked out of a model's free text, how the prompt is worded, and a
 * whole reading carried over JSON-RPC lines. The fixture plays the agent: lines the client sends
 * land in a vector, replies are fed in by hand, and a manual clock drives the time limits. A
 * reading passes through initialize, session/new and session/prompt, each sent once the step
 * before it is answered, so the tests must reply in that order.
 */
#include "corvanta_core/acp/extract_acp.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvanta {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Results are compared as compact dumps, so spacing in the text is ignored but key order counts.
// Braces inside strings do not close an object: in the "x } y" case it ends at the outer brace,
// and the later {"b": 1} is left out. A fence without JSON does not end the search, so {"c": 4}
// after it is still found.
TEST(AnswerFromTextTest, FindsTheObjectInOrder) {
  const struct {
    const char* text;
    const char* object;  // null: no object counts
  } cases[] = {
      {R"(  {"a": 1}  )", R"({"a":1})"},
      {"Here it is:\n```json\n{\"a\": 2}\n```\nthanks", R"({"a":2})"},
      {"```\n  {\"a\": 3}```", R"({"a":3})"},
      {R"(Sure: {"t": "x } y", "n": {"m": "\"}"}} and more {"b": 1})",
       R"({"t":"x } y","n":{"m":"\"}"}})"},
      // Only the first balanced object is tried.
      {R"(first {a: 1} then {"b": 2})", nullptr},
      {R"([{"a": 1}])", R"({"a":1})"},
      {"```json\nnot json\n``` but {\"c\": 4}", R"({"c":4})"},
      {R"({"open": "never closed")", nullptr},
      {"no object at all", nullptr},
      {"", nullptr},
      {"```json", nullptr},
  };
  for (const auto& c : cases) {
    if (c.object == nullptr) {
      try {
        // The model's name goes in because the error message must begin with it.
        answerFromText(c.text, "llava");
        ADD_FAILURE() << c.text;
      } catch (const ExtractError& error) {
        EXPECT_STREQ(error.what(), "llava did not answer in the shape asked") << c.text;
      }
      continue;
    }
    EXPECT_EQ(base::dumpCompact(answerFromText(c.text, "m")), c.object) << c.text;
  }
}

TEST(AnswerFromTextTest, LongUnbalancedTextIsScannedOnce) {
  // Many openings and fences without their ends: each scan goes through the
  // text once, so this stays quick however the text is built.
  std::string text(200'000, '{');
  // Trying again from each brace to the end of the text would cost tens of billions of steps for
  // these 200,000 braces.
  text += std::string(3000, '`') + "json" + std::string(100'000, ' ');
  EXPECT_THROW(answerFromText(text, "m"), ExtractError);
}

// The whole text is compared, so a change of wording must be made here too. The lines are the
// caller's prompt, an empty one, the instruction, and the schema as compact JSON.
TEST(AcpVisionPromptTest, FourLines) {
  ExtractRequest request;
  request.prompt = "Read the invoice.";
  request.schema = Json{{"type", "object"}, {"required", Json::array({"a"})}};
  EXPECT_EQ(acpVisionPrompt(request),
            "Read the invoice.\n\nAnswer with one JSON object and nothing else: no words before "
            "or after it, no code fence. It follows this JSON schema:\n"
            R"({"type":"object","required":["a"]})");
}

class ReadThroughAcpTest : public ::testing::Test {
 protected:
  void start(AcpReadLimits limits = {}) {
    ExtractRequest request;
    request.prompt = "P";
    request.schema = Json{{"type", "object"}};
    // FF D8 FF are the bytes a JPEG file starts with.
    readThroughAcp(
        _client, request, {0xFF, 0xD8, 0xFF}, "/tmp/cv_read1", "llava",
        [this](ReadResult result) {
          ++_calls;
          _result = std::move(result);
        },
        limits);
  }
  // The result is pasted in as raw JSON, so callers pass a complete JSON value.
  void answer(int id, const std::string& result) {
    _client.onLine(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result +
                   "}");
  }
  // Needs a request with a numeric id as the last line sent. A notification has no id, and the
  // reply to a permission question repeats the agent's own "p1".
  int lastId() const { return static_cast<int>(base::parseJson(_sent.back())["id"]); }
  // Starts a reading and brings it to its prompt; the prompt's id.
  int toPrompt() {
    start();
    // Each answer makes the client send its next request, so lastId() must be read anew each time.
    answer(lastId(), R"({"agentCapabilities":{"promptCapabilities":{"image":true}}})");
    answer(lastId(), R"({"sessionId":"s1"})");
    return lastId();
  }
  // The text must be a JSON string literal with its own quotes and escapes, as it is pasted in
  // unchanged.
  void chunk(const std::string& session, const std::string& text) {
    _client.onLine(
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + session +
        R"(","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" +
        text + "}}}}");
  }
  // Gives "(none)" both before a result and after a success, so a comparison with an error text
  // fails in either case.
  std::string failure() const {
    if (!_result || _result->has_value()) return "(none)";
    return _result->error().text();
  }

  // Declaration order matters: the loop is built on the clock, and the client on the loop and the
  // list of lines. Destruction runs in reverse, so the client goes before what it uses.
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::vector<std::string> _sent;
  AcpClient _client{_loop, [this](std::string_view line) -> base::Result<void> {
                      _sent.emplace_back(line);
                      return {};
                    }};
  std::optional<ReadResult> _result;
  int _calls = 0;
};

TEST_F(ReadThroughAcpTest, ReadsTheSessionsAnswerAndCancelsPermissionQuestions) {
  toPrompt();
  ASSERT_EQ(_sent.size(), 3u);
  EXPECT_EQ(
      _sent[0],
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false}}}})"
      "\n");
  EXPECT_EQ(
      _sent[1],
      R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/tmp/cv_read1","mcpServers":[]}})"
      "\n");
  const Json sentPrompt = base::parseJson(_sent[2]);
  EXPECT_EQ(sentPrompt["method"], "session/prompt");
  // The image is the second block of the prompt. FF D8 FF in Base64 is "/9j/".
  EXPECT_EQ(base::dumpCompact(sentPrompt["params"]["prompt"][1]),
            R"({"type":"image","mimeType":"image/jpeg","data":"/9j/"})");
  // The answer is cut in the middle of a string, so it parses only once both chunks of session s1
  // are joined.
  chunk("s1", R"("Here: {\"total\": \"")");
  // This whole object belongs to another session; mixed into the answer, it would spoil the text
  // between the two halves.
  chunk("other", R"("{\"wrong\": 1}")");
  _client.onLine(
      R"({"jsonrpc":"2.0","id":"p1","method":"session/request_permission","params":{"sessionId":"s1","toolCall":{"title":"run"},"options":[{"optionId":"allow","name":"Allow"}]}})");
  // The question is turned down although "allow" is offered, and its string id comes back
  // unchanged.
  EXPECT_EQ(_sent.back(),
            R"({"jsonrpc":"2.0","id":"p1","result":{"outcome":{"outcome":"cancelled"}}})"
            "\n");
  chunk("s1", R"("12.50\"} done")");
  // Text alone does not finish a reading; the reply to the prompt does.
  EXPECT_EQ(_calls, 0);
  answer(3, R"({"stopReason":"end_turn"})");
  ASSERT_EQ(_calls, 1);
  ASSERT_TRUE(_result->has_value()) << failure();
  EXPECT_EQ(base::dumpCompact(**_result), R"({"total":"12.50"})");
}

// Each case ends at a different step. A null means the reading has already failed before that
// step, so nothing more is answered.
TEST_F(ReadThroughAcpTest, Failures) {
  const struct {
    const char* name;
    const char* initialize;  // answer to initialize
    const char* session;     // answer to session/new, or null
    const char* update;      // a session update before the prompt ends, or null
    const char* text;
  } cases[] = {
      {"no images", R"({"agentCapabilities":{"promptCapabilities":{"image":false}}})", nullptr,
       nullptr, "the agent does not take images in a prompt"},
      {"no capabilities", R"({})", nullptr, nullptr, "the agent does not take images in a prompt"},
      {"no session", R"({"agentCapabilities":{"promptCapabilities":{"image":true}}})", R"({})",
       nullptr, "AcpError: session/new gave no sessionId"},
      {"model without eyes", R"({"agentCapabilities":{"promptCapabilities":{"image":true}}})",
       R"({"sessionId":"s1"})",
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"model llava does not take images"}})",
       "llava cannot read images; name one that can in the agent settings (model for reading "
       "documents)"},
      {"no object", R"({"agentCapabilities":{"promptCapabilities":{"image":true}}})",
       R"({"sessionId":"s1"})",
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"I see a cat"}})",
       "llava did not answer in the shape asked"},
  };
  for (const auto& c : cases) {
    // The cases share one client, so what the last one recorded must go before the next reading
    // starts.
    _sent.clear();
    _result.reset();
    _calls = 0;
    start();
    answer(lastId(), c.initialize);
    if (c.session != nullptr) answer(lastId(), c.session);
    if (c.update != nullptr) {
      _client.onLine(
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)" +
          std::string(c.update) + "}}");
      answer(lastId(), R"({"stopReason":"end_turn"})");
    }
    // A failure must be reported exactly once.
    EXPECT_EQ(_calls, 1) << c.name;
    EXPECT_EQ(failure(), c.text) << c.name;
  }
}

TEST_F(ReadThroughAcpTest, APromptPastItsLimitIsCancelled) {
  toPrompt();
  // With the default limits, nothing has happened after 299 s, and the reading has failed by 301
  // s.
  _loop.runFor(299s);
  EXPECT_EQ(_calls, 0);
  _loop.runFor(2s);
  ASSERT_EQ(_calls, 1);
  EXPECT_EQ(failure(), "the model took too long");
  // Giving up also tells the agent to stop, through a notification without an id.
  EXPECT_EQ(_sent.back(),
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})"
            "\n");
}

TEST_F(ReadThroughAcpTest, TheAgentsEndAndErrorsPassOn) {
  start();
  _loop.runFor(61s);
  EXPECT_EQ(failure(), "initialize got no answer within 60 s");
  // The client stays usable after a timeout; clearing the result keeps the old failure from
  // passing for the new one.
  _result.reset();
  const int id = toPrompt();
  _client.onLine(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"error":{"code":-32000,"message":"model failed"}})");
  EXPECT_EQ(failure(), "AcpError: model failed");
  _result.reset();
  start();
  // The agent's output ends while initialize is still open, which must fail the reading at once,
  // without the clock moving.
  _client.onDone();
  EXPECT_EQ(failure(), "AcpError: agent closed its stdout");
}

}  // namespace
}  // namespace corvanta
