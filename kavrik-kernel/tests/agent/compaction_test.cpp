/*
 * Checks which tool call arguments shorten_call_arguments cuts and which it leaves alone,
 * comparing the calls with a copy taken beforehand.
 */
#include "kavrik_kernel/agent/compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

std::string shorten_repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(ShortenCallArgumentsTest, LongStringArgumentsOnly) {
  // This character takes two bytes in UTF-8, so 161 of them are 322 bytes, and the expected count
  // shows that characters are measured.
  const std::string long_text = shorten_repeat("\u00e9", 161);
  std::vector<ToolCall> calls = {
      ToolCall{FunctionCall{"create_file",
                            {{"path", "a.txt"},
                             {"content", long_text},
                             {"exact", std::string(160, 'x')},
                             {"list", base::Json::array({std::string(200, 'y')})},
                             {"n", 5}}},
               {}},
      ToolCall{FunctionCall{"run_bash", base::Json(std::string(300, 'z'))}, {}}};
  const std::vector<ToolCall> before = calls;
  shorten_call_arguments(calls);
  const base::Json& arguments = calls[0].function.arguments;
  // The first 80 characters stay, followed by an ellipsis and the original length.
  EXPECT_EQ(arguments["content"], shorten_repeat("\u00e9", 80) + "\u2026 (161 chars)");
  // 160 characters is the longest string left whole.
  EXPECT_EQ(arguments["exact"], std::string(160, 'x'));
  EXPECT_EQ(arguments["list"], before[0].function.arguments["list"]);
  EXPECT_EQ(arguments["path"], "a.txt");
  EXPECT_EQ(arguments["n"], 5);
  // Arguments that are a bare string instead of an object stay as they are, even at 300
  // characters.
  EXPECT_EQ(calls[1], before[1]);
  // Shortened arguments are not shortened again.
  const std::vector<ToolCall> once = calls;
  // The shortened text has 93 characters, well under the limit, so a second pass changes nothing.
  shorten_call_arguments(calls);
  EXPECT_EQ(calls, once);
}

}  // namespace
}  // namespace kavrik
