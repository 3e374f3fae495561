/*
 * Checks stepping through UTF-8 text in both directions, which code points count as space, and
 * trimming by that rule. Inputs are spelled as byte escapes, so the expected lengths and offsets
 * can be counted by hand.
 */
#include "base/text_walk.h"

#include <gtest/gtest.h>

#include <string>

using namespace base;

TEST(TextWalk, CharactersAndInvalidBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3";
  struct Step {
    char32_t codePoint;
    std::size_t length;
    bool valid;
  };
  // The last two entries are a byte that UTF-8 never uses and a lead byte cut off by the end. Both
  // report length 1, so a walk still moves forward.
  const Step steps[] = {{U'a', 1, true},    {0xE9, 2, true}, {0x20AC, 3, true},
                        {0x1F600, 4, true}, {0, 1, false},   {0, 1, false}};
  std::size_t pos = 0;
  for (const Step& step : steps) {
    const Utf8Char c = utf8CharAt(text, pos);
    EXPECT_EQ(c.codePoint, step.codePoint) << pos;
    EXPECT_EQ(c.length, step.length) << pos;
    EXPECT_EQ(c.valid, step.valid) << pos;
    pos += c.length;
  }
  EXPECT_EQ(pos, text.size());
  // Overlong forms and surrogates are not characters.
  EXPECT_FALSE(utf8CharAt("\xC0\x80", 0).valid);
  EXPECT_FALSE(utf8CharAt("\xED\xA0\x80", 0).valid);
  // From offset 10 it steps back over the continuation bytes at 9, 8 and 7 to the lead byte at 6.
  EXPECT_EQ(utf8CharStartBefore(text, 10), 6u);
  EXPECT_EQ(utf8CharStartBefore(text, 1), 0u);
}

TEST(TextWalk, UnicodeSpaceIsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x00, 0x08, 0x0E, 0x200B, 0xFEFF, 0x180E, 0x61}) {
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextWalk, Trimming) {
  const std::string spaced = "\xC2\xA0\t caf\xC3\xA9 x\xE3\x80\x80\n";
  EXPECT_EQ(trimUnicodeSpace(spaced), "caf\xC3\xA9 x");
  EXPECT_EQ(trimUnicodeSpaceStart(spaced), "caf\xC3\xA9 x\xE3\x80\x80\n");
  EXPECT_EQ(trimUnicodeSpaceEnd(spaced), "\xC2\xA0\t caf\xC3\xA9 x");
  // Measures only the first space, two bytes for U+00A0, not the whole run.
  EXPECT_EQ(unicodeSpaceLengthAt(spaced), 2u);
  EXPECT_EQ(unicodeSpaceLengthAt("x "), 0u);
  // A cut-off space character is not a space.
  EXPECT_EQ(trimUnicodeSpace("a\xE3\x80"), "a\xE3\x80");
  EXPECT_TRUE(isAllUnicodeSpace(""));
  EXPECT_TRUE(isAllUnicodeSpace(" \xE2\x80\xA8"));
  EXPECT_FALSE(isAllUnicodeSpace(" ."));
  // The second argument is a set: its characters are stripped from both ends in any order, and the
  // inner quote stays.
  EXPECT_EQ(trimChars("\"'a'b\"'", "\"'"), "a'b");
  EXPECT_EQ(trimChars("''", "'"), "");
  EXPECT_EQ(trimChars("x", ""), "x");
}
