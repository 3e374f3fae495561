/*
 * Holds hand-written token scanners to regular expressions that state what they must find.
 * shapeCases pairs scanners with patterns, compiledShapes compiles the patterns, and
 * CompiledShape::agrees runs both on a text and compares the positions they report. Three tests
 * feed all the shapes the same texts: typical lines, short texts built from a small alphabet, and
 * generated outline lines with one-character changes. The last test checks lastBlankWordCut
 * against fixed positions instead.
 */
#include "outline/token_shapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "corvanta_core/outline/render.h"
#include "model_generator.h"

namespace corvanta::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;
using Points = std::vector<std::size_t>;

// A hand scanner beside the pattern it stands for. `points` names what the
// tokenizer reads of a match, as (group, end) pairs: the group's end when
// `end` is set, else its start. A scanner answers those points, or nothing
// when the pattern finds no match.
struct ShapeCase {
  const char* name;
  const char* pattern;
  bool caseless;
  // The order must be the one in which `scan` returns its points, as the two lists are compared
  // element by element. It is empty for shapes that answer just yes or no.
  std::vector<std::pair<std::size_t, bool>> points;
  std::function<std::optional<Points>(std::string_view)> scan;
};

std::optional<Points> cutPoints(std::optional<TokenCut> cut) {
  if (!cut) return std::nullopt;
  return Points{cut->begin, cut->end};
}

// For scanners that answer with a single position and use npos for no match. Despite the name, the
// position may be a start, as it is for requiresCut.
std::optional<Points> endPoint(std::size_t end) {
  if (end == npos) return std::nullopt;
  return Points{end};
}

// A match without points is an empty list, which differs from nullopt; so yes and no can be told
// apart although there is no position to compare.
std::optional<Points> found(bool yes) {
  return yes ? std::optional<Points>(Points{}) : std::nullopt;
}

// Built on the first call and kept to the end of the program, so pointers to its elements stay
// valid. CompiledShape relies on that.
const std::vector<ShapeCase>& shapeCases() {
  static const std::vector<ShapeCase> cases = {
      {"when cut",
       R"(\s+when\s+)",
       false,
       {{0, false}, {0, true}},
       [](std::string_view t) { return cutPoints(blankWordCut(t, 0, t.size(), "when")); }},
      {"of cut",
       R"(\s+of\s+)",
       false,
       {{0, false}, {0, true}},
       [](std::string_view t) { return cutPoints(blankWordCut(t, 0, t.size(), "of")); }},
      {"else cut",
       R"re(\s+else\s+")re",
       false,
       {{0, false}, {0, true}},
       [](std::string_view t) { return cutPoints(blankWordCut(t, 0, t.size(), "else", '"')); }},
      {"requires cut",
       R"(,\s*requires\s)",
       false,
       {{0, false}},
       [](std::string_view t) { return endPoint(requiresCut(t, 0)); }},
      {"step when cut",
       R"(\swhen\s)",
       false,
       {{0, false}},
       [](std::string_view t) { return endPoint(stepWhenCut(t, 0, t.size())); }},
      {"list",
       R"(^list\s*:(\s|$))",
       false,
       {},
       [](std::string_view t) { return found(isListStart(t)); }},
      {"view",
       R"(^view\s+[A-Za-z0-9_ ]+(\[[a-z ]*\])?\s*:)",
       false,
       {},
       [](std::string_view t) { return found(isViewStart(t)); }},
      {"entity head",
       R"(^([A-Za-z][A-Za-z0-9_ ]*?)\s*\[\s*(master|document|log|line\s+of\s+[A-Za-z0-9_ ]+?)\s*\])",
       false,
       {{1, true}},
       [](std::string_view t) { return endPoint(entityHeadNameEnd(t)); }},
      {"specification keyword",
       R"(^(when|where|filter|sort(?:\s+by)?|group(?:\s+by)?|on\s+home|as\s+derived|all)\b)",
       true,
       {{0, true}},
       [](std::string_view t) { return endPoint(specKeywordEnd(t)); }},
      {"summary part",
       R"(^(group\s+by|by|when|where)\b)",
       false,
       {{0, true}},
       [](std::string_view t) { return endPoint(summaryPartEnd(t)); }},
      {"paused marker",
       R"(^\s*\((off|paused|on)\))",
       false,
       {{0, false}, {0, true}},
       [](std::string_view t) { return cutPoints(pausedMarker(t)); }},
      {"choose or expects",
       R"(^\s+(choose|expects)\b)",
       false,
       {{1, false}, {1, true}},
       [](std::string_view t) { return cutPoints(chooseOrExpects(t)); }},
      {"wait unit",
       R"(^([0-9]+)\s*([a-z]+)\s*$)",
       false,
       {{1, false}, {1, true}, {2, false}, {2, true}},
       [](std::string_view t) {
         // Flattens number and unit into four points in the order listed above: "3 days" gives 0,
         // 1, 2 and 6.
         auto unit = waitUnit(t);
         if (!unit) return std::optional<Points>();
         return std::optional<Points>(
             Points{unit->number.begin, unit->number.end, unit->unit.begin, unit->unit.end});
       }},
      {"choice token",
       R"(^([a-z][a-z0-9_]*)\[((?>'(?:[^']|'')*'|[^\]])*)\]$)",
       false,
       {{1, false}, {1, true}, {2, false}, {2, true}},
       [](std::string_view t) {
         // The bounds of the name, then those of the options without their brackets: size[s|m|l]
         // gives 0, 4, 5 and 10. A token with something behind the closing bracket, such as
         // s_2[a|b]*, does not match.
         auto choice = choiceToken(t);
         if (!choice) return std::optional<Points>();
         return std::optional<Points>(Points{choice->name.begin, choice->name.end,
                                             choice->options.begin, choice->options.end});
       }},
  };
  return cases;
}

// `shape` is not owned; it points into the static list of shapeCases.
struct CompiledShape {
  const ShapeCase* shape;
  base::Regex regex;

  std::optional<Points> reference(std::string_view text) const {
    // The result has two layers: an empty outer value means the search itself failed, which fails
    // the test, while an empty inner value means that the pattern found nothing. Patterns without
    // ^ find the leftmost match, so their scanners must do so too.
    auto m = regex.search(text);
    EXPECT_TRUE(m.has_value()) << shape->name << ": " << text;
    if (!m || !*m) return std::nullopt;
    Points points;
    for (const auto& [group, end] : shape->points) {
      const auto& g = (*m)->groups[group];
      points.push_back(end ? g->end : g->begin);
    }
    return points;
  }

  // Whether scanner and pattern agree; a failure names the text.
  bool agrees(std::string_view text) const {
    // The result is returned as well as checked, so that long tests can stop at the first
    // disagreement, while the test of typical lines ignores it and reports all of them.
    const std::optional<Points> expected = reference(text);
    const std::optional<Points> actual = shape->scan(text);
    EXPECT_EQ(actual, expected) << shape->name << ": \"" << text << "\"";
    return actual == expected;
  }
};

std::vector<CompiledShape> compiledShapes() {
  std::vector<CompiledShape> out;
  // The loop variable has to be a reference, as its address is kept; the address of a copy would
  // dangle.
  for (const ShapeCase& shape : shapeCases()) {
    base::RegexOptions options;
    options.caseless = shape.caseless;
    out.push_back({&shape, base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii, options)});
  }
  return out;
}

TEST(TokenShapes, ScannersAgreeWithTheirPatternsOnTypicalLines) {
  // Hits stand beside near misses, and each line goes to all the shapes, not just to the one it
  // resembles. In "sort byx", for example, the keyword ends after sort, at 4, because by is not a
  // whole word there; "group x" is a specification keyword but not a summary part.
  const char* const lines[] = {
      "",
      "list: a, b",
      "list:",
      "list :x",
      "list\t: a",
      "lists: a",
      "list: a",
      "view open: a",
      "view  : a",
      "view :",
      "view \t :",
      "view open [board]: x",
      "view open [board] :",
      "view open [Board]: x",
      "view open [board x",
      "view open[]:",
      "view\topen:",
      "viewer: a",
      "order [master] a",
      "order line [line of order] a",
      "order line [ line  of  order x ] a",
      "order line [line of] a",
      "order line [line of  ] a",
      "a \t[log]",
      "a [ document ]",
      "a [masterx]",
      "a [list]",
      "1a [master]",
      "a_b c  [master]",
      "a [master",
      "when x > 1",
      "WHERE x",
      "whenever",
      "sort by -x",
      "Sort  By",
      "sort byx",
      "group by status",
      "group\tby",
      "on  home",
      "on homes",
      "as derived",
      "all",
      "allx",
      "filter x",
      "by month(date)",
      "group by x",
      "group x",
      "where",
      " (paused)",
      "\t(off) x",
      "(on",
      "( on)",
      " choose a, b",
      "  expects x",
      " choosey",
      "choose a",
      "3 days",
      "12days ",
      "3 Days",
      "3",
      "x 3 days",
      "3 days x",
      "a when b",
      "a  when  b when c",
      "a\twhen\tb",
      "awhen b",
      "a when",
      "a else \"x\"",
      "a else  \"x\" else \"y\"",
      "a else x",
      "a, requires b",
      "a,requires\tb",
      "a, requires",
      "a, requiresb",
      "sum(x) of order",
      "x of  y of z",
      "step notify to a when b > 1",
      "size[s|m|l]",
      "size[]",
      "size['Size [L]'|'Yes, please']",
      "size['it''s]'|b]",
      "size['a''']",
      "size['a'']",
      "size['a''b]",
      "size['a]",
      "size[a]]",
      "size[a]\n",
      "size[a]\n\n",
      "size[a]x",
      "Size[a]",
      "s_2[a|b]*",
  };
  for (const CompiledShape& shape : compiledShapes()) {
    for (const char* line : lines) shape.agrees(line);
  }
}

// Every short text over the characters the shapes turn on, after each word
// a shape starts with.
TEST(TokenShapes, ScannersAgreeWithTheirPatternsOnEveryShortText) {
  // Eight characters in up to four places give 1 + 8 + 64 + 512 + 4096 = 4681 texts for each
  // start. One more place would make the test about eight times as long.
  constexpr std::string_view kAlphabet = " \t:[]a('";
  const char* const starts[] = {"",   "list", "view", "a",     "a [line of", "sort", "group",
                                "on", "1",    "when", " else", ", requires", "a[",   "a['"};
  const std::vector<CompiledShape> shapes = compiledShapes();
  std::string text;
  for (const char* start : starts) {
    for (std::size_t length = 0; length <= 4; ++length) {
      std::uint64_t count = 1;
      for (std::size_t i = 0; i < length; ++i) count *= kAlphabet.size();
      for (std::uint64_t n = 0; n < count; ++n) {
        text = start;
        // Reads n as a number in base eight, lowest digit first, with a digit choosing a
        // character. For length 2 and n = 10 the digits are 2 and 1, which gives a colon and then
        // a tab. Counting n up to 8^length thus builds each text of that length once.
        for (std::uint64_t rest = n, i = 0; i < length; ++i, rest /= kAlphabet.size()) {
          text += kAlphabet[rest % kAlphabet.size()];
        }
        for (const CompiledShape& shape : shapes) ASSERT_TRUE(shape.agrees(text));
      }
    }
  }
}

// The lines of generated outlines in both layouts, without their
// indentation as the tokenizer hands them over, and every one-character
// change of the lines of one of them.
TEST(TokenShapes, ScannersAgreeWithTheirPatternsOnGeneratedOutlines) {
  // Sets, so that lines repeated across seeds and layouts are tested once.
  std::set<std::string> lines;
  std::set<std::string> edited;
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    const AppModel model = outline_testing::generatedModel(seed);
    for (OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) {
      const std::string text = outline(model, layout);
      std::size_t start = 0;
      // The last line has no break behind it: cut is then npos, the rest of the text is taken, and
      // the loop ends after it.
      for (std::size_t cut = 0; cut != npos; start = cut + 1) {
        cut = text.find('\n', start);
        std::string line = text.substr(start, cut == npos ? npos : cut - start);
        // For a line of blanks alone find_first_not_of gives npos, and the erase empties it.
        line.erase(0, line.find_first_not_of(" \t"));
        // Must come before the insert below, which moves the line away.
        if (seed == 0 && layout == OutlineLayout::Expanded) edited.insert(line);
        lines.insert(std::move(line));
      }
    }
  }
  const std::vector<CompiledShape> shapes = compiledShapes();
  for (const std::string& line : lines) {
    for (const CompiledShape& shape : shapes) ASSERT_TRUE(shape.agrees(line));
  }
  constexpr std::string_view kAlphabet = " \t:[](',\"a";
  for (const std::string& line : edited) {
    // Runs one past the last character so that something can be inserted at the end; removing and
    // replacing need a character at that place. A line of n characters gives n removals, 10(n + 1)
    // insertions and 10n replacements, so 430 texts for n = 20.
    for (std::size_t at = 0; at <= line.size(); ++at) {
      std::vector<std::string> texts;
      if (at < line.size()) texts.push_back(line.substr(0, at) + line.substr(at + 1));
      for (const char c : kAlphabet) {
        texts.push_back(line.substr(0, at) + c + line.substr(at));
        if (at < line.size()) texts.push_back(line.substr(0, at) + c + line.substr(at + 1));
      }
      for (const std::string& text : texts) {
        for (const CompiledShape& shape : shapes) ASSERT_TRUE(shape.agrees(text));
      }
    }
  }
}

TEST(TokenShapes, LastCutIsTheLastOfTheLeftmostCuts) {
  // The cut includes the opening quote: the blank before the second else is at 10, the quote at
  // 16, and the end is one past it.
  EXPECT_EQ(lastBlankWordCut("a else \"b\" else \"c\"", 0, 19, "else", '"'), (TokenCut{10, 17}));
  EXPECT_EQ(lastBlankWordCut("x of y of z", 2, 11, "of"), (TokenCut{6, 10}));
  // The range ends at 8, inside the second of, so the first cut is the last that fits.
  EXPECT_EQ(lastBlankWordCut("x of y of z", 0, 8, "of"), (TokenCut{1, 5}));
  // Without a blank behind the word there is no cut.
  EXPECT_EQ(lastBlankWordCut("x of", 0, 4, "of"), std::nullopt);
}

}  // namespace
}  // namespace corvanta::detail
