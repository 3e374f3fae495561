/*
 * Follows secrets through a scope: finding the references in a JSON value, failing early on names
 * that cannot be had, putting held values into text, and masking those values in whatever comes
 * out again. The scopes are filled by hand with name and value pairs, so no resolver takes part.
 * The order of the pairs matters for masking, since each value is replaced in the text that the
 * earlier ones left.
 */
#include "stenza/secret_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stenza {
namespace {

using base::Json;

SecretScope holding(std::vector<std::pair<std::string, std::string>> values) {
  return SecretScope(std::move(values));
}

TEST(SecretScopeTest, ReferencesInCollectsNamesOnceInOrderFromValuesNotKeys) {
  auto value = Json::parse(R"({
    "${secrets.KEY_IN_KEY}": "a ${secrets.B} b ${ secrets.A.x }",
    "list": ["${secrets.B}", "${secrets.C}", 4, null],
    "bad": "${secrets.} ${secrets.with space} ${secret.X} ${ secrets.D"})");
  // Spaces inside the braces are allowed and a name may contain dots. An empty name, a name with a
  // space, the prefix "secret." and a missing closing brace do not count as references.
  EXPECT_EQ(SecretScope::referencesIn(value), (std::vector<std::string>{"B", "A.x", "C"}));
  EXPECT_TRUE(SecretScope::hasReference(value));
  EXPECT_FALSE(SecretScope::hasReference(Json::parse(R"({"x": "${inputs.a}"})")));
}

TEST(SecretScopeTest, PrepareFailsAtTheFirstNameItCannotHave) {
  SecretScope empty;
  EXPECT_NO_THROW(empty.prepare(Json::parse(R"({"x": "${inputs.a}"})")));
  try {
    empty.prepare(Json::parse(R"(["${secrets.X}", "${secrets.Y}"])"));
    FAIL() << "no error";
  } catch (const SecretUnavailable& error) {
    EXPECT_STREQ(error.what(),
                 "${secrets.X} could not be resolved: no SecretResolver is configured");
    EXPECT_EQ(error.name(), "X");
  }
  // X is held and passes, so the error names Y, the first one missing.
  auto scope = holding({{"X", "1"}});
  try {
    scope.prepare(Json::parse(R"(["${secrets.X}", "${secrets.Y}"])"));
    FAIL() << "no error";
  } catch (const SecretUnavailable& error) {
    EXPECT_EQ(error.name(), "Y");
  }
}

TEST(SecretScopeTest, ExpandReplacesReferencesWithHeldValuesOrNothing) {
  auto scope = holding({{"A", "alpha"}});
  // B is not held and is replaced by nothing, while templates with another prefix stay as they
  // are.
  EXPECT_EQ(scope.expand("x${secrets.A}y${ secrets.B }z"), "xalphayz");
  EXPECT_EQ(scope.expand("no refs ${inputs.a}"), "no refs ${inputs.a}");
  ASSERT_NE(scope["A"], nullptr);
  EXPECT_EQ(*scope["A"], "alpha");
  EXPECT_EQ(scope["B"], nullptr);
}

TEST(SecretScopeTest, ScrubMasksHeldValuesEverywhereButKeys) {
  auto value = Json::parse(R"({"abc": ["xabcx", {"k": "abcabc", "n": 3}], "t": "xy", "e": ""})");
  EXPECT_EQ(SecretScope().scrub(value), value);
  // An empty secret must be passed over, as an empty text would match everywhere; "e" stays empty
  // to show it.
  auto scope = holding({{"S", "abc"}, {"EMPTY", ""}, {"T", "y"}});
  EXPECT_EQ(scope.scrub(value),
            Json::parse(R"({"abc": ["x[redacted]x", {"k": "[redacted][redacted]", "n": 3}],
                            "t": "x[redacted]", "e": ""})"));
  EXPECT_EQ(scope.scrub(Json()), Json());
  EXPECT_EQ(scope.scrubText("the abc"), "the [redacted]");
}

TEST(SecretScopeTest, ScrubReplacesValuesInOrderEachInWhatTheEarlierLeft) {
  // "d]" occurs only in the marker the first value leaves behind.
  auto scope = holding({{"A", "ab"}, {"B", "d]"}, {"C", "zz"}});
  struct Case {
    std::string text;
    std::string scrubbed;
    bool changed;
  };
  // In "xab" the value "ab" gives "x[redacted]", whose end then matches "d]" and becomes
  // "x[redacte[redacted]". In "zzz" the first two letters match and one z is left.
  const std::vector<Case> cases = {
      {"xab", "x[redacte[redacted]", true},
      {"d]ab", "[redacted][redacte[redacted]", true},
      {"zzz", "[redacted]z", true},
      {"nothing held", "nothing held", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scope.scrubText(c.text), c.scrubbed);
    std::string owned = c.text;
    // Scrubs the string in place and tells whether anything was replaced.
    EXPECT_EQ(scope.scrubOwnedText(owned), c.changed);
    EXPECT_EQ(owned, c.scrubbed);
    EXPECT_EQ(scope.scrub(Json::array({c.text})), Json::array({c.scrubbed}));
  }
}

TEST(SecretScopeTest, EmptyScopeIsShared) {
  EXPECT_EQ(SecretScope::empty(), SecretScope::empty());
  EXPECT_TRUE(SecretScope::empty()->values().empty());
}

}  // namespace
}  // namespace stenza
