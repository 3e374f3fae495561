/*
 * Checks the ISO text form of a DateTime in both directions: toIso writes a microsecond count, and
 * parseIso reads the text back with the same UTC flag or yields no value.
 */
#include <gtest/gtest.h>

#include "chronikel/date_time.h"

namespace chronikel {
namespace {

TEST(DateTimeTest, UtcTextForms) {
  struct Case {
    std::int64_t micros;
    const char* text;
  };
  // Three fraction digits are written when the count is a whole millisecond, six otherwise. The
  // count -1 lies before the epoch and so falls in 1969.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1740821400125000, "2025-03-01T09:30:00.125Z"},
      {1740821400125250, "2025-03-01T09:30:00.125250Z"},
      {1740821400000001, "2025-03-01T09:30:00.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime(c.micros, true).toIso(), c.text);
    EXPECT_EQ(DateTime::parseIso(c.text), DateTime(c.micros, true)) << c.text;
  }
}

TEST(DateTimeTest, YearsPastFourDigitsAreWrittenWhole) {
  // One millisecond separates the two counts, and the year grows to five digits.
  EXPECT_EQ(DateTime(253402300799999000, true).toIso(), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(DateTime(253402300800000000, true).toIso(), "10000-01-01T00:00:00.000Z");
}

TEST(DateTimeTest, LocalValuesHaveNoSuffixAndRoundTrip) {
  const DateTime local(1740821400125250, false);
  const std::string text = local.toIso();
  // 19 characters up to the seconds, a dot and six digits.
  EXPECT_EQ(text.size(), 26u);
  EXPECT_NE(text.back(), 'Z');
  EXPECT_EQ(DateTime::parseIso(text), local);
}

TEST(DateTimeTest, RefusesTextsThatAreNoDateTime) {
  for (const char* text :
       {"", "hello", "2025-13-01T00:00:00.000Z", "2025-03-01 09:30:00", "2025-03-01T09:30:00.Z",
        "2025-03-01T09:30:00.000Zx", "2025-02-30T00:00:00.000Z"}) {
    EXPECT_FALSE(DateTime::parseIso(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace chronikel
