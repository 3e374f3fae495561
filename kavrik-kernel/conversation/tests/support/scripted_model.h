#pragma once
// Scripted model replies for tests that talk to a model server, in both
// wire forms the loopback fake model server plays: Ollama's streamed JSON
// lines and an OpenAI-compatible server's server-sent events. Each reply
// streams an optional text piece and at most one tool call.
//
// Threading: plain functions.
#include <string>
#include <vector>

#include <base/json.h>

#include "support/fake_model_server.h"

namespace kavrik::testing {

inline FakeReply ollama_reply(const std::string& text, const std::string& tool = "",
                              const base::Json& arguments = base::Json::object()) {
  FakeReply reply;
  reply.content_type = "application/x-ndjson";
  base::Json message = {{"role", "assistant"}, {"content", text}};
  if (!tool.empty()) {
    message["tool_calls"] =
        base::Json::array({{{"function", {{"name", tool}, {"arguments", arguments}}}}});
  }
  reply.chunks = {
      base::dumpCompact(base::Json{{"model", "m"}, {"message", message}, {"done", false}}) + "\n",
      R"({"model":"m","message":{"role":"assistant","content":""},"done":true,)"
      R"("prompt_eval_count":40,"eval_count":5})"
      "\n"};
  return reply;
}

inline FakeReply openai_reply(const std::string& text, const std::string& tool = "",
                              const base::Json& arguments = base::Json::object()) {
  std::vector<std::string> lines;
  if (!text.empty()) {
    lines.push_back(base::dumpCompact(base::Json{{"choices", {{{"delta", {{"content", text}}}}}}}));
  }
  if (!tool.empty()) {
    const base::Json call = {
        {"index", 0},
        {"id", "call_" + tool},
        {"function", {{"name", tool}, {"arguments", base::dumpCompact(arguments)}}}};
    lines.push_back(
        base::dumpCompact(base::Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}}}}}));
  }
  lines.push_back(
      base::dumpCompact(base::Json{{"choices",
                                    {{{"finish_reason", tool.empty() ? "stop" : "tool_calls"},
                                      {"delta", base::Json::object()}}}},
                                   {"usage", {{"prompt_tokens", 50}}}}));
  lines.push_back("[DONE]");
  return FakeReply::sse(lines);
}

}  // namespace kavrik::testing
