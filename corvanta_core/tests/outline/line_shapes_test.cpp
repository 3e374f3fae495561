#include "outline/line_shapes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/regex.h"
#include "outline/line_scan.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "transition_groups.h"

namespace corvanta::detail {
namespace {

base::Regex compiled(std::string_view pattern) {
  return base::Regex::fixed(pattern, base::Regex::Mode::Ascii);
}

// Every line of the outline fuzz corpora, trimmed, and each one edited
// once: a character taken out, or one of the characters and words that
// the line shapes turn on put in, at every place.
std::vector<std::string> corpusLines() {
  std::set<std::string> lines;
  const std::filesystem::path corpus = std::filesystem::path(TEST_SOURCE_DIR) / "../../fuzz/corpus";
  for (const char* folder : {"outline", "outline_editor"}) {
    for (const auto& file : std::filesystem::directory_iterator(corpus / folder)) {
      std::ifstream in(file.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (std::string line; std::getline(text, line);) lines.emplace(trimmed(line));
    }
  }
  // Short lines of each shape beside the corpus's, so that the edits reach
  // their ends and the white space between their words.
  for (const char* seed :
       {"transition a: *>b", "transition a: x>y when z", "transition a: x>y, requires z",
        "step create a to b when c: d = 1", "step ask: \"q\" choose a", "rule r: x else \"m\"",
        "automation a (off): on created", "view v [list]: a", "list:", "list: a", "a [line of b] c",
        "Sales Order [log]"}) {
    lines.emplace(seed);
  }
  const std::vector<std::string> written(lines.begin(), lines.end());
  for (const std::string& line : written) {
    for (std::size_t at = 0; at <= line.size(); ++at) {
      if (at < line.size()) lines.insert(std::string(line).erase(at, 1));
      for (const char* piece : {" ", "\t", ":", ",", ">", "*", "[", "]", "\"", "(", " when ",
                                " to ", ", requires ", "  ", "A", "_", "\xc3"}) {
        lines.insert(std::string(line).insert(at, piece));
      }
    }
  }
  return {lines.begin(), lines.end()};
}

const std::vector<std::string>& corpusVariants() {
  static const std::vector<std::string> all = corpusLines();
  return all;
}

std::optional<std::string_view> groupText(const base::RegexMatch& m, std::size_t group) {
  if (!m.matched(group)) return std::nullopt;
  return m.str(group);
}

base::Regex wordAndSpace(std::string_view word) {
  return compiled("^" + std::string(word) + R"(\s)");
}

// The corpus holds lines of every shape, and many more that are none.
TEST(LineShapes, TheCorpusHoldsEveryShape) {
  std::set<LineShape> read;
  for (const std::string& line : corpusVariants()) {
    for (const LineShapeRow& row : lineShapes()) {
      if (row.reads(line)) read.insert(row.shape);
    }
  }
  EXPECT_EQ(read.size(), lineShapes().size());
  EXPECT_GT(corpusVariants().size(), 10'000u);
}

// The table is in the shapes' order, and each element line is told by the
// row of its word.
TEST(LineShapes, TheTableListsEachShapeOnce) {
  for (std::size_t i = 0; i < lineShapes().size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(lineShapes()[i].shape), i);
  }
  struct Case {
    std::string_view text;
    LineShape shape;
  };
  for (const Case& c :
       {Case{"summary s: count of a", LineShape::Summary}, Case{"list: a, b", LineShape::List},
        Case{"view v [board]: a", LineShape::View},
        Case{"transition t: a>b", LineShape::Transition},
        Case{"rule r: x else \"[m]\"", LineShape::Rule},
        Case{"automation a: on created", LineShape::Automation},
        Case{"step wait: 1 days", LineShape::Step}, Case{"step", LineShape::None},
        Case{"steps: x", LineShape::None}, Case{"customer [master] name", LineShape::None},
        Case{"transition [log] x", LineShape::None}}) {
    EXPECT_EQ(elementShape(c.text), c.shape) << c.text;
  }
}

// Each shape's start reader tells the lines its start pattern takes; a
// transition or rule line with a bracket is one when its reader reads it
// or it is no head.
TEST(LineShapes, StartsAreTheirPatterns) {
  for (const LineShapeRow& row : lineShapes()) {
    if (row.start.empty()) continue;
    const base::Regex start = compiled(row.start);
    const LineShapeRow& head = lineShape(LineShape::Head);
    for (const std::string& line : corpusVariants()) {
      const bool logic = row.shape == LineShape::Transition || row.shape == LineShape::Rule;
      bool expected = start.matches(line);
      if (logic && line.find('[') != std::string::npos) {
        expected = wordAndSpace(row.word).matches(line) && (row.reads(line) || !head.reads(line));
      }
      EXPECT_EQ(row.starts(line), expected) << row.word << ": \"" << line << "\"";
    }
  }
}

// Each reader reads exactly the lines its pattern takes (a head's pattern
// sees the name normalised).
TEST(LineShapes, ReadersReadWhatTheirPatternsTake) {
  for (const LineShapeRow& row : lineShapes()) {
    const base::Regex pattern = compiled(row.pattern);
    for (const std::string& line : corpusVariants()) {
      const std::string text = row.shape == LineShape::Head ? headText(line) : line;
      EXPECT_EQ(row.reads(line), pattern.matches(text)) << row.pattern << ": \"" << line << "\"";
    }
  }
}

TEST(LineShapes, HeadsGiveThePatternsGroups) {
  const base::Regex pattern = compiled(lineShape(LineShape::Head).pattern);
  for (const std::string& line : corpusVariants()) {
    std::string room;
    const std::optional<scan::Head> found = scan::head(line, room);
    const std::string text = headText(line);
    const std::optional<base::RegexMatch> m = pattern.search(text).value();
    ASSERT_EQ(found.has_value(), m.has_value()) << line;
    if (!found) continue;
    EXPECT_EQ(found->name, m->str(1)) << line;
    EXPECT_EQ(found->parent ? std::string_view("line") : found->kind,
              m->matched(3) ? std::string_view("line") : m->str(2))
        << line;
    EXPECT_EQ(found->parent, groupText(*m, 3)) << line;
    EXPECT_EQ(found->fields, m->str(4)) << line;
  }
}

TEST(LineShapes, TransitionsGiveThePatternsGroups) {
  const base::Regex pattern = compiled(lineShape(LineShape::Transition).pattern);
  for (const std::string& line : corpusVariants()) {
    const std::optional<scan::Transition> found = scan::transition(line);
    const std::optional<base::RegexMatch> m = pattern.search(line).value();
    ASSERT_EQ(found.has_value(), m.has_value()) << line;
    if (!found) continue;
    ASSERT_NO_FATAL_FAILURE(scan::expectTransitionGroups(*found, *m, line));
  }
}

// A step line, and a step line's text before each of its colons read as a
// head alone: the line's pattern without the colon and the body.
TEST(LineShapes, StepsGiveThePatternsGroups) {
  const std::string_view pattern = lineShape(LineShape::Step).pattern;
  constexpr std::string_view kBody = R"(\s*:\s*(.*)$)";
  ASSERT_TRUE(pattern.ends_with(kBody));
  const base::Regex line = compiled(pattern);
  const base::Regex head =
      compiled(std::string(pattern.substr(0, pattern.size() - kBody.size())) + R"(\s*$)");
  auto same = [](const std::optional<scan::Step>& found, const std::optional<base::RegexMatch>& m,
                 std::string_view text, bool body) {
    ASSERT_EQ(found.has_value(), m.has_value()) << text;
    if (!found) return;
    EXPECT_EQ(found->action, m->str(1)) << text;
    EXPECT_EQ(found->entity, groupText(*m, 2)) << text;
    EXPECT_EQ(found->to, groupText(*m, 3)) << text;
    EXPECT_EQ(found->when, groupText(*m, 4)) << text;
    if (body) {
      EXPECT_EQ(found->body, m->str(5)) << text;
    }
  };
  for (const std::string& text : corpusVariants()) {
    same(scan::step(text), line.search(text).value(), text, true);
    for (std::size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', colon + 1)) {
      const std::string_view before = std::string_view(text).substr(0, colon);
      same(scan::stepHead(before), head.search(before).value(), before, false);
    }
  }
}

// The readers that were the only ones of their shapes give their
// patterns' groups too.
TEST(LineShapes, ListViewRuleAndAutomationLinesGiveThePatternsGroups) {
  const base::Regex list = compiled(lineShape(LineShape::List).pattern);
  const base::Regex view = compiled(lineShape(LineShape::View).pattern);
  const base::Regex rule = compiled(lineShape(LineShape::Rule).pattern);
  const base::Regex automation = compiled(lineShape(LineShape::Automation).pattern);
  for (const std::string& text : corpusVariants()) {
    if (const auto m = list.search(text).value()) {
      const std::optional<scan::List> found = scan::list(text);
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->text, groupText(*m, 1)) << text;
    }
    if (const auto m = view.search(text).value()) {
      const std::optional<scan::View> found = scan::view(text);
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->name.text, m->str(1)) << text;
      EXPECT_EQ(found->kind, groupText(*m, 3)) << text;
      EXPECT_EQ(found->rest, m->str(4)) << text;
    }
    if (const auto m = rule.search(text).value()) {
      const std::optional<scan::Rule> found = scan::rule(text);
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->name.text, m->str(1)) << text;
      EXPECT_EQ(found->check, m->str(2)) << text;
      EXPECT_EQ(found->message, m->str(3)) << text;
    }
    if (const auto m = automation.search(text).value()) {
      const std::optional<scan::Automation> found = scan::automation(text);
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->name.text, m->str(1)) << text;
      EXPECT_EQ(found->state, groupText(*m, 2)) << text;
      EXPECT_EQ(found->rest, m->str(3)) << text;
    }
  }
}

}  // namespace
}  // namespace corvanta::detail
