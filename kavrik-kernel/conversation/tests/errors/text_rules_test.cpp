#include "kavrik_conversation/errors/text_rules.h"

#include <gtest/gtest.h>

namespace kavrik::detail {
namespace {

TEST(QuoteText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote_text("plain"), "\"plain\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
  EXPECT_EQ(quote_text(std::string_view("\0\x01", 2)), "\"\\0\\u{1}\"");
  EXPECT_EQ(quote_text(" ja\xC3\xA9 "), "\" ja\xC3\xA9 \"");
  // C1 controls (U+0080 to U+009F) are control characters too.
  EXPECT_EQ(quote_text("a\xC2\x85"
                       "b\xC2\x9F"),
            "\"a\\u{85}b\\u{9f}\"");
  EXPECT_EQ(quote_text("\xC2\xA0\xFF"), "\"\xC2\xA0\xFF\"");
}

TEST(QuoteText, OtherQuotesEscapeOnlyThemselves) {
  EXPECT_EQ(quote_text("it's \"x\"", '\''), "'it\\'s \"x\"'");
  EXPECT_EQ(quote_text("'", '\''), "'\\''");
}

TEST(DescribeFound, NamesTheKindAndValue) {
  struct Case {
    const char* json;
    const char* described;
  } cases[] = {
      {"5", "integer `5`"},
      {"-3", "integer `-3`"},
      {"1500.0", "floating point `1500.0`"},
      {"1.5e3", "floating point `1500.0`"},
      {"2.5", "floating point `2.5`"},
      {"true", "boolean `true`"},
      {"null", "null"},
      {"\"x\"", "string \"x\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_found(base::Json::parse(c.json)), c.described) << c.json;
  }
}

TEST(StripTrailingSlashes, RemovesEveryOne) {
  EXPECT_EQ(strip_trailing_slashes("http://h/v1///"), "http://h/v1");
  EXPECT_EQ(strip_trailing_slashes("///"), "");
  EXPECT_EQ(strip_trailing_slashes("a/b"), "a/b");
}

TEST(ParseJsonText, SyntaxErrorCarriesLineAndColumn) {
  auto parsed = parse_json_text("{\n  \"a\": ,\n}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().line, 2u);
  EXPECT_EQ(parsed.error().column, 8u);
  EXPECT_EQ(parsed.error().message.find("[json.exception"), std::string::npos);
  EXPECT_FALSE(parsed.error().message.empty());
}

// A number too large for a double stops the reader like a syntax error does,
// with the place where it stopped; it never escapes as an exception.
TEST(ParseJsonText, NumberOutOfRangeIsAnErrorWithItsPosition) {
  auto parsed = parse_json_text("{\n  \"a\": 1e400}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().line, 2u);
  EXPECT_EQ(parsed.error().column, 12u);
  EXPECT_EQ(parsed.error().message.find("[json.exception"), std::string::npos);
  EXPECT_NE(parsed.error().message.find("1e400"), std::string::npos) << parsed.error().message;
  EXPECT_FALSE(parse_json_text("[-1e999]").has_value());
}

TEST(ParseJsonText, RepeatedKeyKeepsTheLastValue) {
  auto parsed = parse_json_text(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["a"], 2);
}

}  // namespace
}  // namespace kavrik::detail
