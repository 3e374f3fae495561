/*
 * Checks how a cell's text becomes a date or a UTC time: ISO forms, and dates with slashes or
 * points whose order of day and month depends on the whole column. Text that names no real day or
 * time gives an empty optional. A zone fixed at two hours east of UTC stands for local time, so
 * the results do not depend on the machine.
 */
#include "csv/cell_dates.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "csv/fixed_offset_zone.h"

namespace corvanta::detail {
namespace {

using std::chrono::minutes;

// 2024 is a leap year and 2023 is not; April has 30 days. The month needs two digits.
TEST(CellDatesTest, IsoDateNamesARealDay) {
  EXPECT_EQ(readIsoDate("2024-02-29"), "2024-02-29");
  EXPECT_EQ(readIsoDate("2023-02-29"), std::nullopt);
  EXPECT_EQ(readIsoDate("2024-13-01"), std::nullopt);
  EXPECT_EQ(readIsoDate("2024-04-31"), std::nullopt);
  EXPECT_EQ(readIsoDate("2024-4-30"), std::nullopt);
}

struct DateTimeCase {
  std::string text;
  std::optional<std::string> utc;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DateTimeCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class DateTimeTest : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(DateTimeTest, ReadsInUtc) {
  // Two hours east of UTC.
  const fakes::FixedOffsetZone zone(minutes(120));
  // Text without an offset is local: 10:30 less 120 minutes is 08:30Z, and a bare 2024-05-02 is
  // local midnight, 22:00Z the day before. An offset in the text replaces the zone, so 10:30+05:30
  // is 05:00Z.
  EXPECT_EQ(readIsoDateTime(GetParam().text, zone), GetParam().utc) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeTest,
    ::testing::Values(DateTimeCase{"2024-05-01 10:30", "2024-05-01T08:30:00.000Z"},
                      DateTimeCase{"2024-05-01T10:30:15", "2024-05-01T08:30:15.000Z"},
                      DateTimeCase{"2024-05-01T10:30:15.25", "2024-05-01T08:30:15.250Z"},
                      DateTimeCase{"2024-05-01T10:30:15.123456Z", "2024-05-01T10:30:15.123Z"},
                      DateTimeCase{"2024-05-01T10:30+05:30", "2024-05-01T05:00:00.000Z"},
                      DateTimeCase{"2024-05-01T01:30-0100", "2024-05-01T02:30:00.000Z"},
                      DateTimeCase{"2024-05-02", "2024-05-01T22:00:00.000Z"},
                      DateTimeCase{"2024-05-01 24:00", std::nullopt},
                      DateTimeCase{"2024-05-01 10:60", std::nullopt},
                      DateTimeCase{"2024-02-30 10:00", std::nullopt},
                      DateTimeCase{"2024-05-01 10", std::nullopt},
                      // Beyond what the clock holds: no date, never an overflow.
                      DateTimeCase{"4048-05-01T10:00+01:00", std::nullopt},
                      DateTimeCase{"4048-05-01 10:00", std::nullopt},
                      DateTimeCase{"1600-01-01 10:00", std::nullopt},
                      DateTimeCase{"2262-01-01T00:00Z", "2262-01-01T00:00:00.000Z"},
                      DateTimeCase{"tomorrow", std::nullopt}));

TEST(CellDatesTest, SlashDatesInEitherOrder) {
  // The second argument of slashToIso is true for month first.
  const SlashDate dayFirst = *matchSlash("03/04/2024");
  EXPECT_EQ(slashToIso(dayFirst, false), "2024-04-03");
  EXPECT_EQ(slashToIso(dayFirst, true), "2024-03-04");
  EXPECT_EQ(slashToIso(*matchSlash("3.4.2024"), false), "2024-04-03");
  // matchSlash checks only the form; whether the day exists is settled here, so 31/31 matches and
  // then gives nothing.
  EXPECT_EQ(slashToIso(*matchSlash("31/31/2024"), false), std::nullopt);
  EXPECT_EQ(slashToIso(*matchSlash("31/02/2024"), false), std::nullopt);
  // The year must come last and have four digits.
  EXPECT_EQ(matchSlash("2024/04/03"), std::nullopt);
  EXPECT_EQ(matchSlash("03/04/24"), std::nullopt);
}

TEST(CellDatesTest, MonthFirstOnlyWhenTheValuesSaySo) {
  // A 13 in second place cannot be a month, so the month comes first. Values that contradict each
  // other, leave it open or are absent mean day first.
  EXPECT_TRUE(isMonthFirst({{4, 13, 2024}, {4, 3, 2024}}));
  EXPECT_FALSE(isMonthFirst({{3, 4, 2024}, {13, 4, 2024}}));
  EXPECT_FALSE(isMonthFirst({{4, 13, 2024}, {13, 4, 2024}}));
  EXPECT_FALSE(isMonthFirst({{1, 2, 2024}}));
  EXPECT_FALSE(isMonthFirst({}));
}

}  // namespace
}  // namespace corvanta::detail
