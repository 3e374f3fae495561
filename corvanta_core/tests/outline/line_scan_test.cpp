#include "outline/line_scan.h"

#include "normal_name.h"
#include "outline/patterns.h"
#include "outline/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::detail::scan {
namespace {

// A line is plain when every character is printable ASCII; each character
// that is not, at every place of texts as long as a few words and a tail.
TEST(LineScan, APlainLineHasOnlyPrintableAscii) {
  const std::string base = "customer [master] name*, amount:money";
  EXPECT_TRUE(isPlain(base));
  EXPECT_TRUE(isPlain(""));
  EXPECT_TRUE(isPlain(" ~"));
  for (std::size_t at = 0; at < base.size(); ++at) {
    EXPECT_TRUE(isPlain(std::string_view(base).substr(at))) << "from " << at;
    EXPECT_TRUE(isPlain(std::string_view(base).substr(0, at))) << "to " << at;
  }
  for (const int c : {0x00, 0x09, 0x0a, 0x1f, 0x7f, 0x80, 0xc3, 0xff}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      std::string line = base;
      line[at] = static_cast<char>(c);
      EXPECT_FALSE(isPlain(line)) << "character " << c << " at " << at;
      EXPECT_FALSE(isPlain(std::string_view(line).substr(at))) << "character " << c << " first";
    }
  }
}

// A word is the run of [a-z0-9_] at its place, normal exactly when the
// name needs no normalising; at every place of texts short and long, so
// that words near the end of the text and words of sixteen characters and
// more are read as the others.
TEST(LineScan, WordsAreNormalAsNormaliseNameWouldLeaveThem) {
  for (const std::string_view word :
       {"open_it", "a", "x1", "1a", "_a", "a_", "a__b", "a_b_c", "field_0", "abcdefghijklmnop",
        "abcdefghijklmno_", "abcdefghijklmnop_q", "abcdefghijklmnop__q",
        "a234567890123456789012345678901234567890", "a23456789012345678901234567890123456789",
        "a_3456789012345678901234567890123456789_x",
        "a2345678901234567890123456789012345678901234567890123456789012345_7"}) {
    for (const std::string_view after : {"", ":", " when x > 1, requires field_0", "B", "\xc3"}) {
      const std::string text = "transition " + std::string(word) + std::string(after);
      const Name found = scan::word(text, 11);
      EXPECT_EQ(found.text, word) << text;
      EXPECT_EQ(found.normal, isNormalName(word)) << text;
    }
  }
  EXPECT_EQ(scan::word("a:b", 1).text, "");
  EXPECT_FALSE(scan::word("a:b", 1).normal);
  EXPECT_EQ(scan::word("ab", 2).text, "");
  EXPECT_EQ(scan::word("Ab", 0).text, "");
}

// The transition scan answers what the transition pattern reads, in the
// parts the reader takes: the condition without "when" and its blanks, the
// required names after "requires" and its blanks.
TEST(LineScan, TransitionsReadAsTheirPattern) {
  const OutlinePatterns& p = outlinePatterns();
  std::size_t scanned = 0;
  for (const std::string_view line :
       {"transition open_it: *>done when field_1 > 0, requires field_0", "transition a: new>open",
        "transition a: new>open, requires x, Y z", "transition a: *>b when x, y > 1 , requires c",
        "transition a: *>b when x, requires", "transition a: *>b when  x  ",
        "transition a: *>b  when x", "transition a:b>c when",
        "transition a: *>b when x = 'a, requires b'", "transition a: *>b,requires  q",
        "transition a_: *>b__c when x", "transition A: *>b", "transition a: * > b",
        "transition a: *>b, requires x__y", "transition a: *>b when c, requires field_0 "}) {
    const std::optional<Transition> found = transition(line);
    const std::optional<base::RegexMatch> m = matchOf(p.transitionLine, line);
    if (!found) continue;
    ++scanned;
    ASSERT_TRUE(m) << line;
    EXPECT_EQ(found->name.text, m->str(1)) << line;
    EXPECT_EQ(found->from.text, m->str(2)) << line;
    EXPECT_EQ(found->to.text, m->str(3)) << line;
    ASSERT_EQ(found->condition.has_value(), m->matched(4)) << line;
    if (found->condition) {
      EXPECT_EQ(*found->condition, trimmed(trimmed(m->str(4)).substr(4))) << line;
    }
    ASSERT_EQ(found->required.has_value(), m->matched(5)) << line;
    if (found->required) {
      EXPECT_EQ(*found->required, m->str(5).substr(requiresHeadLength(m->str(5)))) << line;
    }
    EXPECT_EQ(found->oneNormalName, found->required && isNormalName(*found->required)) << line;
  }
  EXPECT_GE(scanned, 8u);
}

// The cuts of an automation's text at "<white space>when<white space>" are
// those of the pattern, each search starting where the last cut ended.
TEST(LineScan, WhenCutsAreThoseOfThePattern) {
  const base::Regex when = base::Regex::fixed(R"(\s+when\s+)", base::Regex::Mode::Ascii);
  for (const std::string_view text :
       {"on created when x > 1", "on created  when  a when b", "when x", "on x when",
        "on x\twhen\ty", "on xwhen y", "on x whenever y", "on x when when y", "a when  when b",
        "every day at 08:00 when name = ' when '"}) {
    std::size_t from = 0;
    while (true) {
      const std::optional<Cut> cut = nextWhenCut(text, from);
      const std::optional<base::RegexMatch> m = matchOf(when, text.substr(from));
      ASSERT_EQ(cut.has_value(), m.has_value()) << text << " from " << from;
      if (!cut) break;
      const std::string_view found = m->str(0);
      EXPECT_EQ(cut->begin, static_cast<std::size_t>(found.data() - text.data())) << text;
      EXPECT_EQ(cut->end, cut->begin + found.size()) << text;
      from = cut->end;
    }
  }
}

// A trigger starts "on" or "every", white space and something more.
TEST(LineScan, Triggers) {
  for (const std::string_view trigger : {"on created", "every day at 08:00", "on  x", "every\tx"}) {
    EXPECT_TRUE(isTrigger(trigger)) << trigger;
  }
  for (const std::string_view trigger : {"on", "on ", "oncreated", "every", "sometimes", "", "o x",
                                         "on x\ny", "at 08:00 every day"}) {
    EXPECT_FALSE(isTrigger(trigger)) << trigger;
  }
}

}  // namespace
}  // namespace corvanta::detail::scan
