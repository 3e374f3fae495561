#include "base/text.h"

#include "base/icu_library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <cstdint>

using namespace base;

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(isValidUtf8("größe €"));
  EXPECT_FALSE(isValidUtf8("a\xC3"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // a surrogate half
  EXPECT_EQ(repairUtf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repairUtf8("ok"), "ok");
  // Long ASCII runs are passed eight bytes at a time: faults on either side of
  // such a run, at its word boundaries and at the very ends are still found.
  const std::string run = "0123456789abcdefghij";
  EXPECT_TRUE(isValidUtf8(run + "\u00e9" + run + "\u20ac"));
  EXPECT_FALSE(isValidUtf8(run + "\xC3"));
  EXPECT_FALSE(isValidUtf8(run.substr(0, 8) + "\xFF" + run));
  EXPECT_EQ(repairUtf8("\xFF" + run + "\xC3" + run.substr(0, 7) + "\u00e9\xFE"),
            "\uFFFD" + run + "\uFFFD" + run.substr(0, 7) + "\u00e9\uFFFD");
  EXPECT_EQ(repairUtf8(run + run), run + run);
}

TEST(Text, Utf16Columns) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("é"), 1u);
  EXPECT_EQ(utf16Length("😀x"), 3u);
  EXPECT_EQ(byteOffsetOfUtf16Column("😀x", 2), 4u);
  EXPECT_EQ(byteOffsetOfUtf16Column("ab", 9), 2u);
  EXPECT_EQ(codePointCount("😀é"), 2u);
}

// ASCII runs of every length around the eight-byte steps, with characters
// of two and four bytes and invalid bytes between and after them.
TEST(Text, CodePointCountAcrossAsciiRuns) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abcdefg", 7},
      {"abcdefgh", 8},
      {"abcdefghijklmnopq", 17},
      {"abcdefgh\xc3\xa9ijklmnop", 17},
      {"\xc3\xa9"
       "abcdefgh\xf0\x9f\x98\x80",
       10},
      {"abcdefghi\xffjk", 12},
      {"ab\xe2\x82", 3},
      {"\xe2\x82xyz", 4},
      {std::string(1000, 'a') + "\xc3\xa9" + std::string(3, 'b'), 1004},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(codePointCount(text), count) << text;
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(toLower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(toUpper("straße"), "STRASSE");
  EXPECT_EQ(toLower("Make-File_2 X"), "make-file_2 x");
  EXPECT_EQ(toUpper("make-file_2 x\x7f"), "MAKE-FILE_2 X\x7f");
  EXPECT_EQ(toLower(""), "");
  EXPECT_EQ(toLower("AB\xC3"), "ab\uFFFD");
  EXPECT_EQ(asciiLower("ÄBC"), "Äbc");
  EXPECT_EQ(trim("  a b\t\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
}

TEST(Text, LetterOrDigit) {
  struct Case {
    char32_t codePoint;
    bool expected;
  };
  const Case cases[] = {
      {U'a', true},      {U'Z', true},       {U'7', true},       {U'_', false},
      {U' ', false},     {U'-', false},      {U'\0', false},     {U'\x7f', false},
      {U'é', true},      {U'\u0663', true},  {U'\u00BD', false}, {U'\u2163', false},
      {U'\u4E00', true}, {U'\u00A0', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLetterOrDigit(c.codePoint), c.expected) << static_cast<std::uint32_t>(c.codePoint);
  }
}
