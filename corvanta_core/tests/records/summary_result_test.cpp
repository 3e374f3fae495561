/*
 * Checks how a summary's value is written as text and turned into a plain number, according to the
 * summary's result type. No database is needed: a result is built with just its type set.
 */
#include "corvanta_core/records/summary_result.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using base::Json;

SummaryResult resultOf(const char* type) {
  SummaryResult result;
  result.summary.result = type;
  return result;
}

TEST(SummaryResultTest, FiguresAreWrittenForTheResultType) {
  // Decimals are rounded to two places, and a whole result loses them: 7.001 becomes "7", 2.5
  // becomes "2.50". A decimal that arrives as text is passed on unchanged.
  const struct {
    const char* type;
    Json value;
    const char* text;
  } cases[] = {
      {"decimal", 2.5, "2.50"},       {"decimal", 3.14159, "3.14"}, {"decimal", 7, "7"},
      {"decimal", 7.001, "7"},        {"decimal", 0.125, "0.13"},   {"decimal", -2.5, "-2.50"},
      {"decimal", "2.5", "2.5"},      {"money", 1250, "EUR 12.50"}, {"integer", 42, "42"},
      {"integer", nullptr, "\u2013"}, {"money", nullptr, "\u2013"}, {"date", nullptr, "\u2013"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resultOf(c.type).format(c.value, "EUR"), c.text) << c.type << " " << c.value;
  }
  // Without a currency the amount stands alone.
  EXPECT_EQ(resultOf("money").format(1999, std::nullopt), "19.99");
}

TEST(SummaryResultTest, MagnitudesAreNumbersInCurrencyUnits) {
  EXPECT_DOUBLE_EQ(resultOf("money").magnitude(1999), 19.99);
  EXPECT_DOUBLE_EQ(resultOf("integer").magnitude(12), 12);
  EXPECT_DOUBLE_EQ(resultOf("decimal").magnitude(2.5), 2.5);
  // A value that is no number, text or null, has magnitude 0.
  EXPECT_DOUBLE_EQ(resultOf("text").magnitude("big"), 0);
  EXPECT_DOUBLE_EQ(resultOf("money").magnitude(nullptr), 0);
}

}  // namespace
}  // namespace corvanta
