/*
 * Checks what an import result says about itself: the summary line made from its four counters,
 * and the list of columns that found no field. The tests build the result directly and set its
 * counters by hand, so no CSV text is read.
 */
#include "corvanta_core/csv/csv_import.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct CountsCase {
  std::int64_t added, updated, alreadyThere, leftOut;
  std::string text;
};

TEST(CsvImportTest, CountsText) {
  // Zero counts are dropped, except that "0 added" stands in when nothing was added, updated or
  // already there. Left-out rows do not prevent that: one of them alone gives "0 added, 1 left
  // out".
  const CountsCase cases[] = {
      {3, 0, 0, 2, "3 added, 2 left out"},
      {0, 4, 0, 0, "4 updated"},
      {0, 0, 0, 0, "0 added"},
      {0, 0, 5, 0, "5 already there"},
      {0, 0, 0, 1, "0 added, 1 left out"},
      {1, 2, 3, 4, "1 added, 2 updated, 3 already there, 4 left out"},
  };
  for (const CountsCase& c : cases) {
    CsvImport result("item", "items.csv", "skip", {});
    result.added = c.added;
    result.updated = c.updated;
    result.alreadyThere = c.alreadyThere;
    result.leftOut = c.leftOut;
    EXPECT_EQ(result.counts(), c.text);
  }
}

TEST(CsvImportTest, CountsArePlainDigitsUnlessTheCallerFormsThem) {
  CsvImport result("item", "items.csv", "update", {});
  result.updated = 1000000;
  result.leftOut = 2500;
  EXPECT_EQ(result.counts(), "1000000 updated, 2500 left out");
  // The brackets show that every number in the line passes through the caller's function.
  const auto grouped = [](std::int64_t count) { return "<" + std::to_string(count) + ">"; };
  EXPECT_EQ(result.counts(grouped), "<1000000> updated, <2500> left out");
}

TEST(CsvImportTest, MissingListsColumnsWithoutAField) {
  // Owner has no field either, but its note gives another reason, so only Colour and Size are
  // expected, in file order.
  const std::vector<CsvColumnUse> uses = {
      {"Name", "name", "text", false, "matches by title"},
      {"Colour", std::nullopt, std::nullopt, false, "no such field"},
      {"Owner", std::nullopt, std::nullopt, false, "links to several records"},
      {"Size", std::nullopt, std::nullopt, false, "no such field"},
  };
  const CsvImport result("item", "items.csv", "update", uses);
  const std::vector<CsvColumnUse> missing = result.missing();
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].header, "Colour");
  EXPECT_EQ(missing[1].header, "Size");
  EXPECT_EQ(result.rows, 0);
  EXPECT_TRUE(result.notes.empty());
  EXPECT_FALSE(result.keyHeader);
}

}  // namespace
}  // namespace corvanta
