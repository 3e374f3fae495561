// The turn loop over the real model-server clients, against the loopback
// fake model server: a streamed create_file call, then finish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/turn_harness.h"
#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_conversation/ollama/ollama_backend.h"
#include "kavrik_conversation/openai/openai_backend.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;
using testing::TurnHarness;

// Builds one tool call as two stream events joined by a newline. The argument text is cut in half:
// the first event carries the id, the name and the front half, the second only index 0 and the
// rest. The client must therefore join the pieces by index before the arguments parse as JSON.
std::string wire_openai_call(const std::string& name, const base::Json& arguments) {
  const std::string text = base::dumpCompact(arguments);
  const std::string head = text.substr(0, text.size() / 2);
  const std::string tail = text.substr(text.size() / 2);
  return base::dumpCompact(
             base::Json{{"choices",
                         {{{"delta",
                            {{"tool_calls",
                              {{{"index", 0},
                                {"id", "call_" + name},
                                {"function", {{"name", name}, {"arguments", head}}}}}}}}}}}}) +
         "\n" +
         base::dumpCompact(base::Json{
             {"choices",
              {{{"delta",
                 {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", tail}}}}}}}}}}}});
}

FakeReply wire_openai_reply(const std::string& name, const base::Json& arguments) {
  std::vector<std::string> lines;
  std::string events = wire_openai_call(name, arguments);
  // Cutting at the first newline works because JSON text escapes a newline inside a string, so the
  // one that ends kCreate's content cannot be mistaken for the separator.
  const std::size_t split = events.find('\n');
  lines.push_back(events.substr(0, split));
  lines.push_back(events.substr(split + 1));
  // The finish reason comes in its own event with an empty delta, after both argument halves, and
  // [DONE] closes the stream.
  lines.push_back(
      R"({"choices":[{"finish_reason":"tool_calls","delta":{}}],"usage":{"prompt_tokens":50}})");
  lines.push_back("[DONE]");
  FakeReply reply = FakeReply::sse(lines);
  return reply;
}

// Here the call travels whole in one chunk, with the arguments as a JSON object rather than as
// text. Each chunk ends in a newline because NDJSON marks the end of a record that way; the second
// chunk carries done and the token counts.
FakeReply wire_ollama_reply(const std::string& name, const base::Json& arguments) {
  FakeReply reply;
  reply.content_type = "application/x-ndjson";
  const base::Json call = {{"function", {{"name", name}, {"arguments", arguments}}}};
  reply.chunks = {
      base::dumpCompact(
          base::Json{{"model", "m"},
                     {"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call}}}},
                     {"done", false}}) +
          "\n",
      R"({"model":"m","message":{"role":"assistant","content":""},"done":true,"prompt_eval_count":40,"eval_count":5})"
      "\n"};
  return reply;
}

// The path, content and summary are repeated as literals in expect_file_and_finish, so change them
// together.
const base::Json kCreate = {{"path", "out.txt"}, {"content", "made over the wire\n"}};
const base::Json kFinish = {{"summary", "out.txt written"}};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves just this helper, and the
// calling test runs on to its own request count.
void expect_file_and_finish(TurnHarness& harness,
                            const tl::expected<std::vector<Message>, KernelError>& result) {
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(base::testing::readText(harness.folder() / "out.txt"), "made over the wire\n");
  ASSERT_FALSE(result->empty());
  EXPECT_EQ(result->back().role, Role::Tool);
  EXPECT_EQ(result->back().tool_name, "finish");
  EXPECT_NE(result->back().content.find("out.txt written"), std::string::npos);
  EXPECT_EQ(harness.count<TurnEvent::TaskComplete>(), 1u);
}

TEST(TurnLoopWireTest, OpenAiCompatibleServerStreamsACallThenFinish) {
  FakeModelServer server;
  // The test relies on replies for the same route being served in the order they were added: the
  // file call first, then finish.
  server.on("POST", "/v1/chat/completions", wire_openai_reply("create_file", kCreate));
  server.on("POST", "/v1/chat/completions", wire_openai_reply("finish", kFinish));
  OpenAiBackendSettings settings;
  // The version prefix belongs to the base URL here, while the route above is registered with the
  // full path.
  settings.base_url = server.base_url() + "/v1";
  settings.stream = true;
  auto backend = OpenAiBackend::create(settings);
  ASSERT_TRUE(backend.has_value());
  TurnHarness harness(std::move(*backend), "coding");
  auto result = harness.run({Message::system("sys"), Message::user("write out.txt")});
  expect_file_and_finish(harness, result);
  // One request per scripted reply: neither a retry nor a further request after finish.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(TurnLoopWireTest, OllamaServerStreamsACallThenFinish) {
  FakeModelServer server;
  server.on("POST", "/api/chat", wire_ollama_reply("create_file", kCreate));
  server.on("POST", "/api/chat", wire_ollama_reply("finish", kFinish));
  OllamaBackendSettings settings;
  settings.base_url = server.base_url();
  settings.num_ctx = 8192;
  TurnHarness harness(std::make_unique<OllamaBackend>(settings), "coding");
  auto result = harness.run({Message::system("sys"), Message::user("write out.txt")});
  expect_file_and_finish(harness, result);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace kavrik
