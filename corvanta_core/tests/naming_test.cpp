/*
 * Turns free text into identifiers and identifiers into plurals, singulars, titles and number
 * prefixes, with each rule pinned by pairs of input and exact output. Most rules work on the words
 * between underscores, which is why doubled and trailing underscores turn up among the inputs. The
 * functions take plain text and are tested apart from each other, with no model or database.
 */
#include "corvanta_core/naming.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvanta {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(NamingTest, NormaliseName) {
  // A capital starts a new word after a small letter or a digit, so "aBcD" splits as a, Bc, D,
  // while "PRICE" stays whole. Runs of other characters, the accented letter included, become one
  // underscore, and none is left at either end.
  const Cases cases = {
      {"Invoice Date", "invoice_date"},
      {"invoiceDate", "invoice_date"},
      {"aBcD", "a_bc_d"},
      {"Café Menu", "caf_menu"},
      {" --Total-- ", "total"},
      {"!!!", ""},
      {"", ""},
      {"2nd place", "2nd_place"},
      {"  Unit PRICE ", "unit_price"},
      {"order2Line", "order2_line"},
      {"customer.name", "customer_name"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseName(in), out) << in;
}

TEST(NamingTest, NormaliseNameCutsAtFortyCharacters) {
  EXPECT_EQ(normaliseName(std::string(50, 'a')), std::string(40, 'a'));
  // The 40th character is an underscore: it goes, and only trailing ones do.
  const std::string text = std::string(39, 'b') + " cd";
  // The text becomes 39 letters, an underscore and "cd", 42 characters. The cut at 40 leaves the
  // underscore last, and trimming it gives 39.
  EXPECT_EQ(normaliseName(text), std::string(39, 'b'));
  // The two spaces shrink to one underscore before the cut, so character 40 is the "x" and nothing
  // needs trimming.
  EXPECT_EQ(normaliseName(std::string(38, 'b') + "  x y"), std::string(38, 'b') + "_x");
}

TEST(NamingTest, IsValidName) {
  EXPECT_TRUE(isValidName("sqlite"));
  EXPECT_TRUE(isValidName(std::string(40, 'a')));
  EXPECT_TRUE(isValidName("a_1"));
  EXPECT_TRUE(isValidName("order_"));
  // SQLite reserves names that begin with "sqlite_" for itself. The bare word lacks the underscore
  // and is allowed.
  EXPECT_FALSE(isValidName("sqlite_stat"));
  EXPECT_FALSE(isValidName(std::string(41, 'a')));
  EXPECT_FALSE(isValidName("_x"));
  EXPECT_FALSE(isValidName("X"));
  // A normalised name is not always a valid one: "2nd place" normalises to "2nd_place", yet a
  // leading digit is refused here.
  EXPECT_FALSE(isValidName("2nd"));
  EXPECT_FALSE(isValidName(""));
  EXPECT_FALSE(isValidName("a-b"));
  // A trailing line break is not part of an identifier.
  EXPECT_FALSE(isValidName("abc\n"));
}

TEST(NamingTest, Plural) {
  // Only the last word changes, as in "company_person". A "y" becomes "ies" after a consonant, but
  // not after a vowel or when it stands alone.
  const Cases cases = {
      {"category", "categories"},
      {"day", "days"},
      {"box", "boxes"},
      {"church", "churches"},
      {"person", "people"},
      {"order_status", "order_statuses"},
      {"sales_data", "sales_data"},
      {"company_person", "company_people"},
      {"bush", "bushes"},
      {"quiz", "quizes"},
      {"order", "orders"},
      {"child", "children"},
      {"y", "ys"},
      {"movie", "movies"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plural(in), out) << in;
}

TEST(NamingTest, Singular) {
  // Singular words that end in "s", such as "status" and "gas", must come back unchanged, because
  // callers may pass a name that is singular already.
  const Cases cases = {
      {"categories", "category"},
      {"boxes", "box"},
      {"classes", "class"},
      {"status", "status"},
      {"analysis", "analysis"},
      {"orders", "order"},
      {"bus", "bus"},
      {"gas", "gas"},
      {"buses", "buse"},
      {"people", "person"},
      {"order_lines", "order_line"},
      {"series", "series"},
      {"statuses", "status"},
      {"churches", "church"},
      {"women", "woman"},
      {"customer", "customer"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(singular(in), out) << in;
}

TEST(NamingTest, TitleCase) {
  EXPECT_EQ(titleCase("order_line"), "Order Line");
  EXPECT_EQ(titleCase("a__b"), "A B");
  EXPECT_EQ(titleCase(""), "");
  EXPECT_EQ(titleCase("_x_"), "X");
  EXPECT_EQ(titleCase("2nd_place"), "2nd Place");
}

TEST(NamingTest, NameWordsKeepEmptyWords) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(nameWords("invoice"), (Words{"invoice"}));
  EXPECT_EQ(nameWords("order_line_item"), (Words{"order", "line", "item"}));
  // Each underscore separates two words, so three of them give four words, two of them empty.
  // Title case skips such empty words.
  EXPECT_EQ(nameWords("a__b_"), (Words{"a", "", "b", ""}));
  EXPECT_EQ(nameWords(""), (Words{""}));
}

TEST(NamingTest, NumberPrefix) {
  // A single word gives up to its first three letters, several words give their initials, and the
  // empty word in "order__line" adds nothing.
  const Cases cases = {
      {"invoice", "INV-"}, {"purchase_order", "PO-"}, {"sales_order_line", "SOL-"},
      {"ab", "AB-"},       {"order__line", "OL-"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(numberPrefix(in), out) << in;
}

}  // namespace
}  // namespace corvanta
