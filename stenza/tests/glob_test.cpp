/*
 * Feeds glob patterns to Glob::parse and checks either the match result or the error it returns.
 * Two tables drive the ordinary cases, one pairing patterns with texts and one pairing broken
 * patterns with their exact messages. The remaining tests push the parser and the matcher with
 * extreme input, so that deep nesting and long runs of stars stay bounded.
 */
#include "stenza/glob.h"

#include <gtest/gtest.h>

namespace stenza {
namespace {

TEST(GlobTest, Matching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*.pdf", "report.pdf", true},
      {"*.pdf", "report.txt", false},
      {"*.pdf", "dir/report.pdf", false},
      {"*", "", true},
      {"**/*.log", "a.log", true},
      {"**/*.log", "x/y/a.log", true},
      {"**/*.log", "x/y/a.txt", false},
      {"**", "a/b/c", true},
      {"a**b", "a/x/b", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "é.txt", true},
      {"[abc].md", "b.md", true},
      {"[abc].md", "d.md", false},
      {"[!abc].md", "d.md", true},
      {"[^a-c].md", "b.md", false},
      {"[a-z0-9]x", "7x", true},
      {"[]]x", "]x", true},
      {"[a-]", "-", true},
      {"{*.pdf,*.docx}", "cv.docx", true},
      {"{*.pdf,*.docx}", "cv.doc", false},
      {"report{,-final}.pdf", "report.pdf", true},
      {"report{,-final}.pdf", "report-final.pdf", true},
      {"{a,{b,c}d}", "cd", true},
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"data_?*.csv", "data_1.csv", true},
      {"data_?*.csv", "data_.csv", false},
      {"a,b}", "a,b}", true},
      {"Report.PDF", "report.pdf", false},
  };
  for (const auto& c : cases) {
    auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(GlobTest, SyntaxErrors) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  // The position is the index where the faulty construct begins. In "x[]" the bracket right after
  // the opening one counts as a member, so the class opened at 1 never closes.
  const Case cases[] = {
      {"[abc", "unterminated character class at position 0"},
      {"x[]", "unterminated character class at position 1"},
      {"{a,b", "unterminated alternatives at position 0"},
      {"a\\", "trailing backslash at position 1"},
      {"[z-a]", "range out of order in character class at position 0"},
  };
  for (const auto& c : cases) {
    auto glob = Glob::parse(c.pattern);
    ASSERT_FALSE(glob) << c.pattern;
    EXPECT_EQ(glob.error().code, "glob_syntax");
    EXPECT_EQ(glob.error().message, c.message) << c.pattern;
  }
}

TEST(GlobTest, DeepNestingIsRefusedNotCrashed) {
  const std::string tooDeep = std::string(200000, '{') + "a" + std::string(200000, '}');
  auto refused = Glob::parse(tooDeep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "glob_syntax");
  EXPECT_EQ(refused.error().message, "alternatives nested deeper than 64 levels at position 64");
  EXPECT_FALSE(Glob::parse(std::string(200000, '{')));

  // Braces at indexes 0 to 63 make 64 levels, the deepest accepted; one more, at index 64, gives
  // the error above.
  auto deepest = Glob::parse(std::string(64, '{') + "a" + std::string(64, '}'));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(deepest->matches("a"));
}

TEST(GlobTest, ManyStarsStayLinear) {
  // No time is measured here: a matcher that backtracked over each star would simply not finish.
  auto glob = Glob::parse(std::string(40, '*') + "b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace stenza
