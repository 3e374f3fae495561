/*
 * Checks the reading of numbers as people write them in cells, with currency marks, grouping and
 * parentheses, and the forms a number then gives back. Reading and converting fail separately:
 * text that is no number gives no CellNumber, while a number too large for a conversion is still
 * read and leaves that conversion empty.
 */
#include "csv/cell_number.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace corvanta::detail {
namespace {

struct NumberCase {
  std::string text;
  std::optional<std::int64_t> cents;  // nothing: not a number, or too large
  // False means that read() must return nothing; cents are then not compared.
  bool number = true;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class CellNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CellNumberTest, ReadsCents) {
  const std::optional<CellNumber> number = CellNumber::read(GetParam().text);
  ASSERT_EQ(number.has_value(), GetParam().number) << GetParam().text;
  if (number) {
    EXPECT_EQ(number->cents(), GetParam().cents) << GetParam().text;
  }
}

// Halves round away from zero: 0.285 gives 29 and -0.285 gives -29. 1.005 must give 101, though
// the nearest double lies just below it and would round to 100. The largest amount is INT64_MAX
// cents; one cent more is still a number but has no cents. Parentheses already mean minus, so (-5)
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CellNumberTest,
    ::testing::Values(
        NumberCase{"12", 1200}, NumberCase{"R 1,250.50", 125050}, NumberCase{"(45.00)", -4500},
        NumberCase{"(45) EUR", -4500}, NumberCase{"(45 EUR)", -4500}, NumberCase{"(R 45)", -4500},
        NumberCase{"-R 5", -500}, NumberCase{"R-5", -500}, NumberCase{"12 EUR", 1200},
        NumberCase{"$1,000", 100000}, NumberCase{"\xE2\x82\xAC 3.5", 350},
        NumberCase{"1 234", 123400}, NumberCase{"0.285", 29}, NumberCase{"-0.285", -29},
        NumberCase{"0.284", 28}, NumberCase{"1.005", 101}, NumberCase{"5.", 500},
        NumberCase{".5", 50}, NumberCase{"1.5e3", 150000}, NumberCase{"2E-2", 2},
        NumberCase{"+7", 700}, NumberCase{"-0", 0}, NumberCase{"92233720368547758.07", INT64_MAX},
        NumberCase{"92233720368547758.08", std::nullopt},
        // A minus inside the text, a double sign, or a point used
        // for thousands would change the value: not a number.
        NumberCase{"2024-05-01", std::nullopt, false}, NumberCase{"5-3", std::nullopt, false},
        NumberCase{"5-", std::nullopt, false}, NumberCase{"-R-5", std::nullopt, false},
        NumberCase{"(-5)", std::nullopt, false}, NumberCase{"R(45)", std::nullopt, false},
        NumberCase{"1.234,50", std::nullopt, false}, NumberCase{"abc", std::nullopt, false},
        NumberCase{"", std::nullopt, false}, NumberCase{"R", std::nullopt, false},
        NumberCase{"inf", std::nullopt, false}, NumberCase{"nan", std::nullopt, false},
        NumberCase{"1e999", std::nullopt, false}, NumberCase{"0x1F", std::nullopt, false},
        NumberCase{"1.2.3", std::nullopt, false}, NumberCase{"-", std::nullopt, false},
        NumberCase{".", std::nullopt, false}, NumberCase{"-.", std::nullopt, false},
        NumberCase{"--5", std::nullopt, false}, NumberCase{"5.-", std::nullopt, false},
        NumberCase{"-007.50", -750}, NumberCase{"00", 0}));

TEST(CellNumberTest, WholeAndWrittenForm) {
  // Wholeness goes by value, not spelling: 3.0 is whole, 3.5 is not.
  EXPECT_EQ(CellNumber::read("3.0")->whole(), 3);
  EXPECT_EQ(CellNumber::read("3.5")->whole(), std::nullopt);
  EXPECT_EQ(CellNumber::read("-1,234")->whole(), -1234);
  // Twenty digits pass the 64-bit range, so the number is read but has no whole form.
  EXPECT_EQ(CellNumber::read("99999999999999999999")->whole(), std::nullopt);
  EXPECT_EQ(CellNumber::read("12")->asWritten(), base::Json(12));
  // The point in the text decides the JSON type: "12" stays an integer and "12.0" a float.
  EXPECT_TRUE(CellNumber::read("12.0")->asWritten().is_number_float());
  EXPECT_DOUBLE_EQ(CellNumber::read("-1,234.5")->real(), -1234.5);
  // Written digits count, the closing zero included.
  EXPECT_EQ(CellNumber::read("12.50")->decimals(), 2);
}

}  // namespace
}  // namespace corvanta::detail
