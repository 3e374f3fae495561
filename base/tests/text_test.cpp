#include "base/text.h"

#include <gtest/gtest.h>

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
}

TEST(Text, Utf16Columns) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("é"), 1u);
  EXPECT_EQ(utf16Length("😀x"), 3u);
  EXPECT_EQ(byteOffsetOfUtf16Column("😀x", 2), 4u);
  EXPECT_EQ(byteOffsetOfUtf16Column("ab", 9), 2u);
  EXPECT_EQ(codePointCount("😀é"), 2u);
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(toLower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(toUpper("straße"), "STRASSE");
  EXPECT_EQ(asciiLower("ÄBC"), "Äbc");
  EXPECT_EQ(trim("  a b\t\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
}
