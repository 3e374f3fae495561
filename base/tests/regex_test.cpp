/*
 * Checks the Regex wrapper in its Ascii and Unicode modes. Failures come back as error values with
 * a code: regex_error for a bad pattern, regex_utf for an invalid subject, regex_limit for a
 * search that was given up. The result of search holds an optional match, so no match and failure
 * stay distinct, while matches answers false when the limit is hit.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace base;

TEST(Regex, SearchReportsGroups) {
  auto regex = Regex::fixed(R"((\w+)@(\w+)?)", Regex::Mode::Ascii);
  auto match = regex.search("mail: ann@ and bo@host");
  ASSERT_TRUE(match && *match);
  EXPECT_EQ((*match)->str(), "ann@");
  EXPECT_EQ((*match)->str(1), "ann");
  // Group 2 is optional and a space follows the @, so it takes no part in the match; groupCount
  // still counts it, but not the whole match.
  EXPECT_FALSE((*match)->matched(2));
  EXPECT_EQ(regex.groupCount(), 2u);
}

TEST(Regex, FullMatchIsAnchoredAtBothEnds) {
  auto name = Regex::fixed("[a-z][a-z0-9_]{0,39}", Regex::Mode::Ascii);
  EXPECT_TRUE(*name.fullMatch("customer_1"));
  EXPECT_FALSE(*name.fullMatch("customer 1"));
  EXPECT_FALSE(*name.fullMatch("1customer"));
}

TEST(Regex, UnicodeModeUsesUnicodeClasses) {
  auto word = Regex::fixed(R"(^\w+$)", Regex::Mode::Unicode);
  EXPECT_TRUE(word.matches("größe"));
  auto ascii = Regex::fixed(R"(^\w+$)", Regex::Mode::Ascii);
  EXPECT_FALSE(ascii.matches("größe"));
}

TEST(Regex, InvalidUtf8IsAnErrorInUnicodeMode) {
  auto word = Regex::fixed("a", Regex::Mode::Unicode);
  auto result = word.search(
      "\xff"
      "a");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "regex_utf");
}

TEST(Regex, TestAnswersWhetherThePatternMatches) {
  auto word = Regex::fixed("b+", Regex::Mode::Unicode);
  auto found = word.test("abba");
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  auto absent = word.test("größe", Regex::Utf8::AlreadyValid);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Only a subject not yet checked is checked.
  auto invalid = word.test(
      "\xff"
      "b");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "regex_utf");
  auto nested = Regex::fixed("(a+)+$", Regex::Mode::Unicode);
  // The final ! keeps $ from matching, and the nested repeats then leave a huge number of ways to
  // split the run of a.
  auto limit = nested.test(std::string(50'000, 'a') + "!", Regex::Utf8::AlreadyValid);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().code, "regex_limit");
}

TEST(Regex, FindAllAndReplaceAll) {
  auto digits = Regex::fixed(R"(\d+)", Regex::Mode::Ascii);
  auto all = digits.findAll("a1b22c333");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].str(), "333");
  auto replaced = digits.replaceAll(
      "a1b22", [](const RegexMatch& m) { return "<" + std::string(m.str()) + ">"; });
  EXPECT_EQ(*replaced, "a<1>b<22>");
  auto empty = Regex::fixed("x*", Regex::Mode::Unicode);
  // The pattern matches the empty string before é and at the end; a search that stepped by bytes
  // would add a third match inside the two-byte character.
  EXPECT_EQ(empty.findAll("é")->size(), 2u);
}

TEST(Regex, BadPatternIsAnErrorValue) {
  auto regex = Regex::compile("(unclosed", Regex::Mode::Ascii);
  ASSERT_FALSE(regex);
  EXPECT_EQ(regex.error().code, "regex_error");
  EXPECT_NE(regex.error().message.find("offset"), std::string::npos);
}

TEST(Regex, PathologicalPatternHitsTheLimitQuickly) {
  auto regex = Regex::fixed("(a+)+$", Regex::Mode::Unicode);
  std::string subject(50'000, 'a');
  subject += '!';
  auto start = std::chrono::steady_clock::now();
  auto result = regex.search(subject);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "regex_limit");
  EXPECT_FALSE(regex.matches(subject));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
