/*
 * Pins down how the place of an edit is found in a text, from the small helpers up to locate_edit.
 * That function answers with one of several alternatives: the matched ranges and the kind of
 * match, the lines where the edit already stands, or the closest lines when neither applies. The
 * helper tests fix the conventions the later ones rely on: half-open byte ranges into the original
 * text, and line numbers counted from 1.
 */
#include "kavrik_tools/edit_match/edit_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavrik {
namespace {

using ::testing::ElementsAre;

// Null when the location holds another alternative, so tests check the pointer before using it.
const edit_location::Found* found(const EditLocation& location) {
  return std::get_if<edit_location::Found>(&location);
}

TEST(EditMatchTest, LineSpans) {
  // The three numbers are the start of the line, the end of its content and the end with its line
  // feed. Empty text is one empty line, but a final feed opens no further line. A carriage return
  // counts as content, hence 2 and 3 for "a\r\n".
  EXPECT_THAT(line_spans(""), ElementsAre(LineSpan{0, 0, 0}));
  EXPECT_THAT(line_spans("a\nbc"), ElementsAre(LineSpan{0, 1, 2}, LineSpan{2, 4, 4}));
  EXPECT_THAT(line_spans("a\n"), ElementsAre(LineSpan{0, 1, 2}));
  EXPECT_THAT(line_spans("\n\n"), ElementsAre(LineSpan{0, 0, 1}, LineSpan{1, 1, 2}));
  EXPECT_THAT(line_spans("a\r\n"), ElementsAre(LineSpan{0, 2, 3}));
}

TEST(EditMatchTest, FindAllSpliceAndUnescape) {
  // Matches do not overlap: after the hit at 0 the search goes on at 2, so the one at 1 is not
  // reported. An empty needle finds nothing instead of matching everywhere.
  EXPECT_THAT(find_all("aaaa", "aa"), ElementsAre(ByteRange{0, 2}, ByteRange{2, 4}));
  EXPECT_TRUE(find_all("abc", "").empty());
  // The last argument chooses between replacing the first range only and replacing them all.
  EXPECT_EQ(splice_ranges("x1y1z", find_all("x1y1z", "1"), "22", false), "x22y1z");
  EXPECT_EQ(splice_ranges("x1y1z", find_all("x1y1z", "1"), "22", true), "x22y22z");
  // Written without C++ escaping, the input holds backslash-n, backslash-t, backslash-quote and a
  // double backslash. The first three are decoded, and the double backslash stays as two
  // characters.
  EXPECT_EQ(unescape_sequences("a\\nb\\tc\\\"d\\\\e"), "a\nb\tc\"d\\\\e");
  // Two backslashes and an n: the first backslash is copied and the second forms a line feed with
  // the n, so a double backslash does not shield what follows it.
  EXPECT_EQ(unescape_sequences("\\\\n"), "\\\n");
}

TEST(EditMatchTest, LinesAround) {
  const std::string text = "l1\nl2\nl3\nl4\nl5";
  EXPECT_EQ(lines_around(text, 6, 8, 0), (LineExcerpt{3, 3, "l3"}));
  EXPECT_EQ(lines_around(text, 6, 8, 1), (LineExcerpt{2, 4, "l2\nl3\nl4"}));
  EXPECT_EQ(lines_around(text, 0, 2, 3), (LineExcerpt{1, 4, "l1\nl2\nl3\nl4"}));
  // A range that ends with a line feed stays on its line.
  EXPECT_EQ(lines_around(text, 3, 6, 0), (LineExcerpt{2, 2, "l2"}));
  EXPECT_EQ(lines_around("", 0, 0, 1), (LineExcerpt{1, 1, ""}));
}

TEST(EditMatchTest, BigramSet) {
  using Pair = std::pair<char32_t, char32_t>;
  // The blanks at the ends are trimmed first; "abab" then has the pairs ab, ba, ab, and the set
  // keeps two. A single character has no pair.
  EXPECT_THAT(bigram_set("  abab \t"), ElementsAre(Pair{'a', 'b'}, Pair{'b', 'a'}));
  EXPECT_TRUE(bigram_set(" a ").empty());
  // Pairs are made of code points: the accented letter takes two bytes in UTF-8 but counts as one
  // half of a pair.
  EXPECT_THAT(bigram_set("\u00e9x"), ElementsAre(Pair{0xe9, 'x'}));
}

struct LadderCase {
  std::string name;
  std::string text;
  std::string old_text;
  MatchKind kind;
  // Byte offsets into the text as given, even when the match was made on a normalised form of it.
  std::vector<ByteRange> ranges;
};

TEST(EditMatchTest, TheLadder) {
  // The ends count the original UTF-8 bytes. A no-break space takes two, so "x = 1" ends at 6
  // there; two curly quotes and a dash take three each, which brings that case to 20. With a
  // carriage return the range ends at 9, taking in the one after "y" but not the feed. Whether the
  // last feed belongs to the range depends on the old text ending in one: 6 with it, 5 without.
  const std::vector<LadderCase> cases = {
      {"exact wins over normalised",
       "caf\u00e9\ncafe\u0301\n",
       "caf\u00e9",
       MatchKind::Exact,
       {{0, 5}}},
      {"unescaped", "a\nb\n", "a\\nb", MatchKind::Unescaped, {{0, 3}}},
      {"no-break space", "x\u00a0= 1\n", "x = 1", MatchKind::UnicodeNormalized, {{0, 6}}},
      {"trailing blank", "x = 1 \ny\n", "x = 1\ny", MatchKind::TrailingWhitespace, {{0, 8}}},
      {"trailing carriage return",
       "x = 1\r\ny\r\n",
       "x = 1\ny",
       MatchKind::TrailingWhitespace,
       {{0, 9}}},
      {"curly quotes",
       "say(\u201chi\u201d) \u2013 ok\n",
       "say(\"hi\") - ok",
       MatchKind::Typographic,
       {{0, 20}}},
      {"double prime", "t = 5\u2033\n", "t = 5''", MatchKind::Typographic, {{0, 8}}},
      {"two lines with their feed",
       "a \nb \nc\n",
       "a\nb\n",
       MatchKind::TrailingWhitespace,
       {{0, 6}}},
      {"two lines without the feed",
       "a \nb \nc\n",
       "a\nb",
       MatchKind::TrailingWhitespace,
       {{0, 5}}},
      {"windows do not overlap", "x \nx \nx \n", "x\nx", MatchKind::TrailingWhitespace, {{0, 5}}},
  };
  for (const LadderCase& c : cases) {
    const EditLocation location = locate_edit(c.text, c.old_text, "");
    const auto* match = found(location);
    ASSERT_NE(match, nullptr) << c.name;
    EXPECT_EQ(match->kind, c.kind) << c.name;
    EXPECT_EQ(match->ranges, c.ranges) << c.name;
  }
}

TEST(EditMatchTest, IndentationMustAgree) {
  // Two lines are needed here: a single line indented by two spaces would be found inside one
  // indented by four. The second line starts right after the feed, so its indentation has to
  // agree.
  const EditLocation location = locate_edit("    x = 1\n    y\n", "  x = 1\n  y", "");
  EXPECT_TRUE(std::holds_alternative<edit_location::Closest>(location));
}

TEST(EditMatchTest, BlankOldSkipsTheNormalisedKinds) {
  // With trailing blanks ignored, the two blank lines of the old text would fit the two in the
  // middle of the file. Text made only of blanks must not select a place that way.
  const EditLocation location = locate_edit("a\n\n  \nb\n", "  \n \t\n", "");
  ASSERT_TRUE(std::holds_alternative<edit_location::Closest>(location));
}

TEST(EditMatchTest, AlreadyAppliedWhenNewStandsOnce) {
  const EditLocation location = locate_edit("one\nnew line\nthree\n", "old line", "new line");
  const auto* done = std::get_if<edit_location::AlreadyApplied>(&location);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->lines, (LineExcerpt{2, 2, "new line"}));
  // An empty old has no occurrence: new decides.
  EXPECT_TRUE(std::holds_alternative<edit_location::AlreadyApplied>(
      locate_edit("one\nnew line\n", "", "new line")));
  // An empty or blank new text proves nothing about an edit having been made, so the answer stays
  // the closest window.
  EXPECT_TRUE(std::holds_alternative<edit_location::Closest>(locate_edit("one\n", "", "")));
  EXPECT_TRUE(std::holds_alternative<edit_location::Closest>(locate_edit("one\n", "x", "  ")));
}

TEST(EditMatchTest, ANewThatStandsSeveralTimesCountsOnlyWhereOldWas) {
  const std::string text = "return 0;\nint f() {\n  return 0;\n}\nint g() {\n  return 1;\n}\n";
  // "return 0;" stands twice; the closest window of old is g's body, where
  // it is not, so the edit is not done.
  EXPECT_TRUE(std::holds_alternative<edit_location::Closest>(
      locate_edit(text, "int g() {\n  return 2;", "return 0;")));
  // Where the closest window holds it, it counts as done.
  const EditLocation done = locate_edit(text, "int f() {\n  return 7;", "return 0;");
  ASSERT_TRUE(std::holds_alternative<edit_location::AlreadyApplied>(done));
  EXPECT_EQ(std::get<edit_location::AlreadyApplied>(done).lines.first, 3u);
}

TEST(EditMatchTest, ClosestWindow) {
  const std::string text = "alpha beta\ngamma delta\nalpha beta\nepsilon\n";
  const auto closest = std::get<edit_location::Closest>(locate_edit(text, "alpha betx", ""));
  // Equal scores: the earlier window.
  EXPECT_EQ(closest.lines, (LineExcerpt{1, 1, "alpha beta"}));
  // The blank lines at the end of the old text are not counted, so the window is two lines long
  // and not four.
  const auto two =
      std::get<edit_location::Closest>(locate_edit(text, "gamma delt\nalpha bet\n\n  \n", ""));
  EXPECT_EQ(two.lines, (LineExcerpt{2, 3, "gamma delta\nalpha beta"}));
  // More pieces than lines: only the file's lines are compared.
  const auto short_file =
      std::get<edit_location::Closest>(locate_edit("one\ntwo", "a\nb\nc\nd", ""));
  EXPECT_EQ(short_file.lines, (LineExcerpt{1, 2, "one\ntwo"}));
  const auto empty = std::get<edit_location::Closest>(locate_edit("", "x\ny", ""));
  EXPECT_EQ(empty.lines, (LineExcerpt{1, 1, ""}));
}

// Short and long passages (up to 64 lines and beyond are counted two ways)
// find the window they were copied from, one character changed in each
// line, among lines built from the same few words.
TEST(EditMatchTest, ClosestWindowOfLongPassages) {
  // The last word is not ASCII, so byte and character counts differ in the lines that contain it.
  static constexpr std::string_view kWords[] = {"value", "index", "return", "total",
                                                "item",  "=",     "+=",     "\u00e9t\u00e9"};
  std::string text;
  std::vector<std::string> lines;
  // A fixed seed gives the same text on every run. The unsigned arithmetic wraps by definition,
  // and the words are picked from the higher bits because the lowest bits of such a generator
  // repeat after a few steps.
  unsigned seed = 5;
  for (int i = 0; i < 400; ++i) {
    std::string line = "  ";
    for (int w = 0; w < 6; ++w) {
      seed = seed * 1103515245u + 12345u;
      line += kWords[(seed >> 16) % std::size(kWords)];
      line += ' ';
    }
    // The number at the end makes each line unique, so only one window is the right one.
    lines.push_back(line + std::to_string(i));
    text += lines.back() + "\n";
  }
  for (const std::size_t size : {1u, 40u, 64u, 65u, 90u}) {
    std::string old;
    for (std::size_t i = 0; i < size; ++i) old += "x" + lines[150 + i] + "\n";
    const auto closest = std::get<edit_location::Closest>(locate_edit(text, old, ""));
    EXPECT_EQ(closest.lines.first, 151u) << size;
    EXPECT_EQ(closest.lines.last, 150u + size) << size;
  }
}

TEST(EditMatchTest, NfkcOfInvalidUtf8IsRepaired) {
  // The invalid byte becomes the replacement character and the no-break space a plain space;
  // neither makes the call fail.
  EXPECT_EQ(nfkc("a\xff\u00a0"), "a\ufffd ");
  EXPECT_EQ(nfkc("\ufb01"), "fi");
  // One ligature whose compatibility form is eighteen characters.
  EXPECT_EQ(nfkc("x\ufdfa"),
            "x\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064a\u0647 "
            "\u0648\u0633\u0644\u0645");
}

}  // namespace
}  // namespace kavrik
