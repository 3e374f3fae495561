#include "outline/line_scan.h"

#include "normal_name.h"
#include "outline/line_shapes.h"
#include "outline/patterns.h"
#include "outline/text_helpers.h"
#include "transition_groups.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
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
  const base::Regex pattern =
      base::Regex::fixed(lineShape(LineShape::Transition).pattern, base::Regex::Mode::Ascii);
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
    const std::optional<base::RegexMatch> m = matchOf(pattern, line);
    if (!found) continue;
    ++scanned;
    ASSERT_TRUE(m) << line;
    ASSERT_NO_FATAL_FAILURE(expectTransitionGroups(*found, *m, line));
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

// A list line is "list", white space, a colon, and nothing or white space
// and its text; any white space is taken, and any character in the text.
TEST(LineScan, ListLines) {
  struct Case {
    std::string_view line;
    bool list;
    std::optional<std::string_view> text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"list:", true, std::nullopt},
           {"list :", true, std::nullopt},
           {"list\t:", true, std::nullopt},
           {"list: name, amount; sort by amount desc", true, "name, amount; sort by amount desc"},
           {"list:\tname", true, "name"},
           {"list : \t\r name", true, "name"},
           {"list:  as derived", true, "as derived"},
           {"list: caf\xc3\xa9", true, "caf\xc3\xa9"},
           {"list:name", false, std::nullopt},
           {"list;", false, std::nullopt},
           {"lists: a", false, std::nullopt},
           {"list", false, std::nullopt},
           {"view open: a", false, std::nullopt},
       }) {
    const std::optional<List> found = list(c.line);
    ASSERT_EQ(found.has_value(), c.list) << c.line;
    if (found) {
      EXPECT_EQ(found->text, c.text) << c.line;
    }
  }
}

// A view line is "view", white space, the name (letters, digits, "_" and
// blanks, without the blanks around it), the kind in brackets if any, a
// colon and the view's text after its white space. A line without a name
// after its white space takes a blank of it for the name.
TEST(LineScan, ViewLines) {
  struct Case {
    std::string_view line;
    bool view;
    std::string_view name = {};
    bool normal = false;
    std::optional<std::string_view> kind = std::nullopt;
    std::string_view rest = {};
  };
  for (const Case& c : std::initializer_list<Case>{
           {"view open_ones: name; when status != 'done'", true, "open_ones", true, std::nullopt,
            "name; when status != 'done'"},
           {"view board [board]: name; group by status", true, "board", true, "board",
            "name; group by status"},
           {"view\tOpen  Ones \t[ list ] :\t a", true, "Open  Ones", false, "list", "a"},
           {"view open [Board]: x", false},
           {"view a__b:", true, "a__b", false, std::nullopt, ""},
           {"view 1st: x", true, "1st", true, std::nullopt, "x"},
           {"view  : a", true, " ", false, std::nullopt, "a"},
           {"view\t \t[board]: a", true, " ", false, "board", "a"},
           {"view open: caf\xc3\xa9", true, "open", true, std::nullopt, "caf\xc3\xa9"},
           {"view :", false},
           {"view \t: a", false},
           {"view open [] : x", false},
           {"view open [board x", false},
           {"view open [bo ard]: x", false},
           {"view open-ones: x", false},
           {"view open", false},
           {"viewer: a", false},
       }) {
    const std::optional<View> found = view(c.line);
    ASSERT_EQ(found.has_value(), c.view) << c.line;
    if (!found) continue;
    EXPECT_EQ(found->name.text, c.name) << c.line;
    EXPECT_EQ(found->name.normal, c.normal) << c.line;
    EXPECT_EQ(found->kind, c.kind) << c.line;
    EXPECT_EQ(found->rest, c.rest) << c.line;
  }
}

// The keyword of a part of a list or view line, as written, and the value
// after its white space; a part without one is the columns.
TEST(LineScan, SpecKeywords) {
  struct Case {
    std::string_view part;
    std::optional<std::string_view> word;
    std::string_view value = {};
  };
  for (const Case& c : std::initializer_list<Case>{
           {"when status != 'done'", "when", "status != 'done'"},
           {"WHERE\tx > 1", "WHERE", "x > 1"},
           {"filter a", "filter", "a"},
           {"sort by amount desc", "sort by", "amount desc"},
           {"Sort  By\tx", "Sort  By", "x"},
           {"sort x", "sort", "x"},
           {"sort by", "sort", "by"},
           {"group by status", "group by", "status"},
           {"group\nby x", "group\nby", "x"},
           {"when\nx", "when", "x"},
           {"when x\ny", std::nullopt},
           {"sort byx", "sort", "byx"},
           {"whenever x", std::nullopt},
           {"when", std::nullopt},
           {"name, amount", std::nullopt},
           {"grouping x", std::nullopt},
       }) {
    const std::optional<SpecKeyword> found = specKeyword(c.part);
    ASSERT_EQ(found.has_value(), c.word.has_value()) << c.part;
    if (!found) continue;
    EXPECT_EQ(found->word, *c.word) << c.part;
    EXPECT_EQ(found->value, c.value) << c.part;
  }
}

// An automation line names its state after the name, if it does, and its
// trigger after the colon.
TEST(LineScan, AutomationLines) {
  struct Case {
    std::string_view line;
    bool automation;
    std::string_view name = {};
    std::optional<std::string_view> state = std::nullopt;
    std::string_view rest = {};
  };
  for (const Case& c : std::initializer_list<Case>{
           {"automation nudge: on created when field_1 > 100", true, "nudge", std::nullopt,
            "on created when field_1 > 100"},
           {"automation nudge (paused): every day at 08:00", true, "nudge", "(paused)",
            "every day at 08:00"},
           {"automation\tWeekly  Nudge\t(off)\t:\ton updated", true, "Weekly  Nudge", "(off)",
            "on updated"},
           {"automation a(on):x", true, "a", "(on)", "x"},
           {"automation  : on created", true, " ", std::nullopt, "on created"},
           {"automation a (stopped): on created", false},
           {"automation a (on)", false},
           {"automation : on created", false},
           {"automation a-b: on created", false},
           {"automations a: on created", false},
       }) {
    const std::optional<Automation> found = automation(c.line);
    ASSERT_EQ(found.has_value(), c.automation) << c.line;
    if (!found) continue;
    EXPECT_EQ(found->name.text, c.name) << c.line;
    EXPECT_EQ(found->state, c.state) << c.line;
    EXPECT_EQ(found->rest, c.rest) << c.line;
  }
}

// A rule line's check ends at the first "else" that white space and a
// quote follow; its message runs to the last quote.
TEST(LineScan, RuleLines) {
  struct Case {
    std::string_view line;
    bool rule;
    std::string_view name = {};
    std::string_view check = {};
    std::string_view message = {};
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"(rule positive: field_1 >= 0 else "the amount must not be \"negative\"")", true,
            "positive", "field_1 >= 0", R"(the amount must not be \"negative\")"},
           {"rule\tBig  One :\tx > 1\telse\t\"too \"big\"\"", true, "Big  One", "x > 1",
            "too \"big\""},
           {R"(rule a: x else "m" else "n")", true, "a", "x", R"(m" else "n)"},
           {R"(rule a: elsewhere else "m")", true, "a", "elsewhere", "m"},
           {R"(rule a: x else """)", true, "a", "x", "\""},
           {R"(rule a:  else "m")", true, "a", " ", "m"},
           {R"(rule a: x else "")", true, "a", "x", ""},
           {R"(rule a: x else "m)", false},
           {R"(rule a: x else m)", false},
           {R"(rule a: else "m")", false},
           {R"(rule a x else "m")", false},
           {R"(rules a: x else "m")", false},
       }) {
    const std::optional<Rule> found = rule(c.line);
    ASSERT_EQ(found.has_value(), c.rule) << c.line;
    if (!found) continue;
    EXPECT_EQ(found->name.text, c.name) << c.line;
    EXPECT_EQ(found->check, c.check) << c.line;
    EXPECT_EQ(found->message, c.message) << c.line;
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
