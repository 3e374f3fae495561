#include <gtest/gtest.h>

#include "ollama/ollama_json.h"

namespace kavrik {
namespace {

// Every line the fast path takes must read the same through the full
// reader; lines of other shapes are left to the full reader.
TEST(OllamaChunkScanTest, FastPathAgreesWithTheFullReader) {
  struct Case {
    std::string line;
    bool fast;
  };
  const std::vector<Case> cases = {
      {R"({"model":"m","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":"Hel"},"done":false})",
       true},
      {R"( {"message":{"role":"assistant","content":"","thinking":"hm"},"done":true,"done_reason":"stop","total_duration":12,"load_duration":0,"prompt_eval_count":12,"prompt_eval_duration":5,"eval_count":2,"eval_duration":1500000000} )"
       "\r\n",
       true},
      {R"({"message":{"role":"assistant","content":"a\"b\\c\/d\n\u00e9\ud83d\ude00"},"done":false,"x":-1.5e3,"y":null,"z":true})",
       true},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"done_reason":null,"eval_count":null})",
       true},
      {R"({"message":{"role":"assistant","content":"x","tool_calls":[]},"done":false})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"extra":{"a":1}})", false},
      {R"({"message":{"role":"assistant","reasoning_content":"r"},"done":false})", false},
      {R"({"message":{"role":"robot","content":"x"},"done":false})", false},
      {R"({"message":{"content":"x"},"done":false})", false},
      {R"({"message":{"role":"assistant","content":"x"}})", false},
      {R"({"error":"model not found"})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"done":true})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":-1})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":1.0})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":01})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":18446744073709551616})",
       false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false} trailing)", false},
      {R"({"message":{"role":"assistant","content":"\ud800"},"done":false})", false},
      {"{\"message\":{\"role\":\"assistant\",\"content\":\"\xFF\"},\"done\":false}", false},
      {"{\"message\":{\"role\":\"assistant\",\"content\":\"a\tb\"},\"done\":false}", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":False})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"x":01})", false},
      {R"({})", false},
      {"", false},
  };
  for (const Case& test : cases) {
    const auto fast = scan_plain_ollama_chunk(test.line);
    EXPECT_EQ(fast.has_value(), test.fast) << test.line;
    if (!fast) {
      continue;
    }
    const auto full = read_ollama_chunk(test.line);
    ASSERT_TRUE(full.has_value()) << test.line << ": " << full.error().text();
    EXPECT_EQ(fast->message.content, full->message.content) << test.line;
    EXPECT_EQ(fast->message.thinking, full->message.thinking) << test.line;
    EXPECT_EQ(fast->done, full->done) << test.line;
    EXPECT_EQ(fast->done_reason, full->done_reason) << test.line;
    EXPECT_EQ(fast->prompt_eval_count, full->prompt_eval_count) << test.line;
    EXPECT_EQ(fast->eval_count, full->eval_count) << test.line;
    EXPECT_EQ(fast->load_duration, full->load_duration) << test.line;
    EXPECT_EQ(fast->prompt_eval_duration, full->prompt_eval_duration) << test.line;
    EXPECT_EQ(fast->eval_duration, full->eval_duration) << test.line;
    EXPECT_TRUE(full->message.tool_calls.empty());
  }
}

}  // namespace
}  // namespace kavrik
