/*
 * Reads loosely typed JSON arguments as text, yes or no, and lists, and reports what is missing as
 * an error that names the operation. Text, boolean and list reads treat blank or null as not
 * given, while required reads turn that into an error. The splitter for quoted and bracketed text
 * and the wording of the errors are checked next to them.
 */
#include "corvanta_core/ops/args.h"

#include <gtest/gtest.h>

#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/split.h"

namespace corvanta {
namespace {

using base::Json;
using List = std::vector<std::string>;

TEST(ArgsTest, ReadsTrimmedTextAndTreatsBlankAsAbsent) {
  Args args("set_field", Json{{"name", "  qty "},
                              {"blank", "   "},
                              {"n", 12},
                              {"b", true},
                              {"nil", nullptr},
                              {"list", Json::array({"a"})}});
  EXPECT_EQ(args.optStr("name"), "qty");
  EXPECT_EQ(args.optStr("blank"), std::nullopt);
  // A blank value counts as present here though it reads as no text, so the two calls answer
  // different questions.
  EXPECT_TRUE(args.has("blank"));
  EXPECT_EQ(args.optStr("n"), "12");
  EXPECT_EQ(args.optStr("b"), "true");
  EXPECT_EQ(args.optStr("nil"), std::nullopt);
  EXPECT_EQ(args.optStr("list"), "[\"a\"]");
  EXPECT_EQ(args.optStr("absent"), std::nullopt);
  // Keys are tried in order and unusable ones are skipped: "absent" and "blank" fall away, and
  // "name" wins over "n".
  EXPECT_EQ(args.optStrOf({"absent", "blank", "name", "n"}), "qty");
}

TEST(ArgsTest, RequiredReadsNameTheOperationAndTheFirstKey) {
  Args args("set_lines", Json{{"name", " "}});
  try {
    args.str("entity");
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.code(), "missing_argument");
    EXPECT_EQ(error.text(), "error missing_argument: set_lines needs \"entity\"");
  }
  try {
    args.strOf({"name", "target"});
    FAIL();
  } catch (const OpError& error) {
    // The error names the first key of the list, even though that key was given with a blank
    // value.
    EXPECT_EQ(error.message(), "set_lines needs \"name\"");
  }
}

TEST(ArgsTest, ReadsYesAndNoLeniently) {
  // Text is trimmed and its case ignored, and a number other than zero means yes. A word that is
  // neither, like "maybe", gives no answer instead of false.
  Args args("tune", Json{{"a", "Yes"},
                         {"b", " off "},
                         {"c", 0},
                         {"d", 2.5},
                         {"e", "maybe"},
                         {"f", false},
                         {"g", ""}});
  EXPECT_EQ(args.optBool("a"), true);
  EXPECT_EQ(args.optBool("b"), false);
  EXPECT_EQ(args.optBool("c"), false);
  EXPECT_EQ(args.optBool("d"), true);
  EXPECT_EQ(args.optBool("e"), std::nullopt);
  EXPECT_EQ(args.optBool("f"), false);
  EXPECT_EQ(args.optBool("g"), std::nullopt);
  EXPECT_EQ(args.optBool("absent"), std::nullopt);
}

// An empty optional means that no list was given, which differs from an empty list.
struct ListCase {
  Json value;
  std::optional<List> expected;
};

TEST(ArgsTest, ReadsListsGivenInManyForms) {
  // Items lose their quotes before duplicates are dropped, so the quoted and the plain q become
  // one, and the first place counts. Empty and null items vanish, and a missing closing bracket is
  // tolerated.
  const std::vector<ListCase> cases = {
      {Json::array({"a", "b"}), List{"a", "b"}},
      {"a, b", List{"a", "b"}},
      {"[a|b]", List{"a", "b"}},
      {"a > b", List{"a", "b"}},
      {"a\nb", List{"a", "b"}},
      {"[\"a\", \"b\", \"a\"]", List{"a", "b"}},
      {"[a, 'b', \"c\"", List{"a", "b", "c"}},
      {"x, y, x, , z", List{"x", "y", "z"}},
      {Json::array({" 'q' ", nullptr, 3, "q"}), List{"q", "3"}},
      {"   ", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const ListCase& c : cases) {
    Args args("set_states", Json{{"states", c.value}});
    EXPECT_EQ(args.strList("states"), c.expected) << c.value.dump();
  }
  EXPECT_EQ(Args("x", Json::object()).strList("states"), std::nullopt);
}

TEST(ArgsTest, SplitsOutsideQuotesAndBrackets) {
  // Quotes stay on the pieces, commas inside quotes or brackets do not split, and a trailing comma
  // adds no empty piece.
  EXPECT_EQ(splitOutsideQuotes("plain, \"a, b\", f(x, y),"),
            (List{"plain", "\"a, b\"", "f(x, y)"}));
  EXPECT_EQ(splitOutsideQuotes("[a, b], 'c,d' , ,e"), (List{"[a, b]", "'c,d'", "e"}));
  // A closing bracket with no opening one stops the splitting, so the whole text comes back as one
  // piece.
  EXPECT_EQ(splitOutsideQuotes("a), b, c"), (List{"a), b, c"}));
  EXPECT_TRUE(splitOutsideQuotes("  ").empty());
}

TEST(OpErrorTest, TextCarriesTheHintOnlyWhenThereIsOne) {
  OpError plain("bad_name", "\"9x\" cannot be used as a name");
  EXPECT_EQ(plain.text(), "error bad_name: \"9x\" cannot be used as a name");
  EXPECT_EQ(std::string(plain.what()), plain.text());
  // The hint is a third part, added after "next:", and a caller can show it as the call to try.
  OpError hinted("unknown_entity", "no entity \"Customers\"", "set_entity(name=\"customer\")");
  EXPECT_EQ(hinted.toString(),
            "error unknown_entity: no entity \"Customers\". next: set_entity(name=\"customer\")");
}

}  // namespace
}  // namespace corvanta
