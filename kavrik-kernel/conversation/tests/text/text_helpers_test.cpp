/*
 * Pins the edge behaviour of the text helpers and the Unicode blank functions by comparing results
 * with exact expected values. Character counts and blanks are tried with multi-byte UTF-8 as well
 * as ASCII, because byte-wise code could pass the plain cases alone. The tests share no state, so
 * they can run in any order.
 */
#include "kavrik_conversation/text/text_helpers.h"

#include <gtest/gtest.h>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

using RebasePair = std::pair<std::string, std::string>;

// The limit counts code points, not bytes: the accented word cut at 2 gives three bytes, since its
// second letter takes two and is kept whole.
TEST(TruncateChars, CutsByCharactersNeverInside) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello", 3, "hel"},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, "\xE4\xB8\xAD"},
      {"abc", 0, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.limit), c.expected) << c.text;
}

TEST(OneLineText, MarksLineBreaksAndTabs) {
  // A CRLF pair gives one mark, not two, and a tab becomes a single space.
  EXPECT_EQ(one_line_text("a\r\nb\nc\td"), "a \u23CE b \u23CE c d");
  EXPECT_EQ(one_line_text("x\ry"), "x \u23CE y");
  // In the order LF, CR the two are separate breaks, hence two marks with two spaces between them.
  EXPECT_EQ(one_line_text("\n\r"), " \u23CE  \u23CE ");
}

TEST(FormatNumber, IntegersPlainAndShortestDecimals) {
  // Large and tiny values must come out without an exponent, and negative zero without its sign.
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"},
      {-3.0, "-3"},
      {2.5, "2.5"},
      {0.25, "0.25"},
      {-0.0, "0"},
      {1e20, "100000000000000000000"},
      {1e15, "1000000000000000"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_number(value), expected) << value;
}

TEST(ParsePathRebaseNote, LastNoteWins) {
  EXPECT_EQ(parse_path_rebase_note("[ok] (path rebased: a.txt \u2192 /w/a.txt) then "
                                   "(path rebased: b.txt \u2192 /w/b.txt; kept)"),
            (RebasePair{"b.txt", "/w/b.txt"}));
  // The note still counts without its closing parenthesis, and blanks around both paths are
  // trimmed.
  EXPECT_EQ(parse_path_rebase_note("(path rebased:  x \u2192  y "), (RebasePair{"x", "y"}));
  EXPECT_EQ(parse_path_rebase_note("[written notes.md]"), std::nullopt);
  EXPECT_EQ(parse_path_rebase_note("(path rebased: no arrow here)"), std::nullopt);
}

TEST(MisplacedWriteText, NamesPlacesOrNameAlone) {
  EXPECT_EQ(misplaced_write_text({"report.md", {"out/report.md", "tmp/report.md"}}),
            "report.md is ./report.md; the write went to out/report.md, tmp/report.md");
  EXPECT_EQ(misplaced_write_text({"report.md", {}}), "report.md");
}

TEST(ArtifactNames, SortedDistinctLowerCased) {
  EXPECT_EQ(artifact_names("wrote Report.MD and data.csv, then Report.MD again"),
            (std::vector<std::string>{"data.csv", "report.md"}));
  EXPECT_EQ(artifact_filter("see a.exe and b.YAML and c.md"),
            (std::vector<std::string>{"b.yaml", "c.md"}));
  EXPECT_TRUE(artifact_names("version 1.2 of nothing").empty());
}

TEST(ParseBoolWord, SwitchWords) {
  // An unknown word gives no value rather than false, so a caller can tell it from a real "off".
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},        {" ON ", true},          {"Yes", true},       {"TRUE", true},
      {"0", false},       {"off", false},          {"No", false},       {"false\n", false},
      {"", std::nullopt}, {"maybe", std::nullopt}, {"2", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(parse_bool_word(word), expected) << word;
}

TEST(NextNonemptySplit, TrimmedPiecesWithoutEmptyOnes) {
  static const base::Regex separators =
      base::Regex::fixed(R"(&&|\|\||;|\||\n|&)", base::Regex::Mode::Unicode);
  EXPECT_EQ(nonempty_splits("cd x && make ;; ls | wc\n\n  echo &", separators),
            (std::vector<std::string_view>{"cd x", "make", "ls", "wc", "echo"}));
  EXPECT_TRUE(nonempty_splits("  ; && ", separators).empty());
  // The cursor carries the position from call to call, so it starts at 0 and goes with the same
  // text each time.
  std::size_t cursor = 0;
  EXPECT_EQ(next_nonempty_split("a;b", separators, cursor), "a");
  EXPECT_EQ(next_nonempty_split("a;b", separators, cursor), "b");
  EXPECT_EQ(next_nonempty_split("a;b", separators, cursor), std::nullopt);
}

// The 200-character limit applies after the marker is removed: cutting first would leave only 191
// of the x's, as "GIVE UP: " takes 9.
TEST(GiveUpReason, StripsMarkerAndKeepsFirstLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"  GIVE UP: the file is locked\nmore", "the file is locked"},
      {"GIVE UP - no access", "no access"},
      {"GIVE UP:: - : why", "why"},
      {"give up: lower case stays", "give up: lower case stays"},
      {"plain reason\r\nsecond", "plain reason"},
      {"GIVE UP: " + std::string(250, 'x'), std::string(200, 'x')},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(give_up_reason(text), expected) << text;
}

TEST(UnicodeSpace, SplitsAndTrimsAtUnicodeBlanks) {
  // The literal is split after \xA0 because a hex escape takes every hex digit that follows, and b
  // is one.
  EXPECT_EQ(split_space("a\xC2\xA0"
                        "b \t c\xE3\x80\x80"),
            (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(trim_space("\xE2\x80\x83 x y \n"), "x y");
  EXPECT_TRUE(is_blank(" \xC2\xA0\t"));
  EXPECT_FALSE(is_blank(" x"));
}

}  // namespace
}  // namespace kavrik
