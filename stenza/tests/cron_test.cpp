/*
 * Pins down how cron text turns into sets of allowed values and how the latest matching instant in
 * a time window is found. The parse tests compare expanded fields or the exact error text, with
 * parseFailure turning a thrown FormatError into a string that a table row can hold. The tick
 * tests pass parsed schedules to latestTick and check the answer against local times, so the
 * process time zone is shared state that must be set before those times are built.
 */
#include "stenza/cron.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"
#include "support/scoped_time_zone.h"

namespace stenza {
namespace {

using Values = std::optional<std::vector<int>>;

Values values(std::initializer_list<int> list) { return std::vector<int>(list); }

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int v = from; v <= to; ++v) out.push_back(v);
  return out;
}

// Returns "<parsed>" when nothing is thrown, so a row that unexpectedly parses fails with a
// readable mismatch. An exception of another type is not caught here and fails the test.
std::string parseFailure(const std::string& text) {
  try {
    parseCronExpression(text);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "<parsed>";
}

TEST(CronParseTest, Fields) {
  auto five = parseCronExpression("  0 8 * *   1-5 ");
  EXPECT_EQ(five.seconds, std::nullopt);
  EXPECT_EQ(five.minutes, values({0}));
  EXPECT_EQ(five.hours, values({8}));
  EXPECT_EQ(five.daysOfMonth, Values(range(1, 31)));
  EXPECT_EQ(five.months, Values(range(1, 12)));
  EXPECT_EQ(five.weekdays, values({1, 2, 3, 4, 5}));

  auto six = parseCronExpression("*/20 1-9/2 */6 */2 */5 0,7,3");
  EXPECT_EQ(six.seconds, values({0, 20, 40}));
  EXPECT_EQ(six.minutes, values({1, 3, 5, 7, 9}));
  EXPECT_EQ(six.hours, values({0, 6, 12, 18}));
  EXPECT_EQ(six.daysOfMonth, values({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}));
  EXPECT_EQ(six.months, values({5, 10}));
  EXPECT_EQ(six.weekdays, values({3, 7}));

  EXPECT_EQ(parseCronExpression("0 0 * * 0"), parseCronExpression("0 0 * * 7"));
  EXPECT_EQ(parseCronExpression("* * * * */2").weekdays, values({2, 4, 6, 7}));
  EXPECT_EQ(parseCronExpression("0-10/5,3 * * * *").minutes, values({0, 3, 5, 10}));
}

TEST(CronParseTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The wording tells which check refused the text: 100 is an invalid field, while 60 is well
  // formed but out of range. `5/15` and `9-5` pass both checks and fail later, during expansion.
  const Case cases[] = {
      {"* * * *", "Cron expression must have 5 or 6 fields, got 4: \"* * * *\""},
      {" 1 2 3 4 5 6 7", "Cron expression must have 5 or 6 fields, got 7: \" 1 2 3 4 5 6 7\""},
      {"", "Cron expression must have 5 or 6 fields, got 0: \"\""},
      {"5/15 * * * *", "Unable to parse: 5"},
      {"9-5 * * * *", "Unable to parse: 9-5"},
      {"60 * * * *", "minute value 60 is outside 0-59 in cron expression \"60 * * * *\""},
      {"0 0 0 * *", "day of month value 0 is outside 1-31 in cron expression \"0 0 0 * *\""},
      {"0 0 1 1-13 *", "month value 13 is outside 1-12 in cron expression \"0 0 1 1-13 *\""},
      {"0 0 * * 8", "day of week value 8 is outside 0-7 in cron expression \"0 0 * * 8\""},
      {"60 0 0 * * *", "second value 60 is outside 0-59 in cron expression \"60 0 0 * * *\""},
      {"*/0 * * * *", "Step of 0 in minute field \"*/0\" of cron expression \"*/0 * * * *\""},
      {"0 0 * * MON", "Invalid day of week field \"MON\" in cron expression \"0 0 * * MON\""},
      {"1,,2 * * * *", "Invalid minute field \"1,,2\" in cron expression \"1,,2 * * * *\""},
      {"0 0 ? * *", "Invalid day of month field \"?\" in cron expression \"0 0 ? * *\""},
      {"100 * * * *", "Invalid minute field \"100\" in cron expression \"100 * * * *\""},
      {"0 0 L * *", "Invalid day of month field \"L\" in cron expression \"0 0 L * *\""},
      // Every field is checked before any is expanded.
      {"5/15 24 * * *", "hour value 24 is outside 0-23 in cron expression \"5/15 24 * * *\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFailure(c.text), c.message) << c.text;
  }
}

class CronLatestTickTest : public ::testing::Test {
 protected:
  // Central European time with its daylight-saving rules.
  testing::ScopedTimeZone _zone{"CET-1CEST,M3.5.0,M10.5.0/3"};

  static base::WallTime local(int year, int month, int day, int hour, int minute, int second) {
    base::LocalTime parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    return base::fromLocal(parts);
  }
};

TEST_F(CronLatestTickTest, Table) {
  struct Case {
    const char* cron;
    // Exclusive: a tick at exactly this instant does not count, which is why the second row
    // expects no tick.
    base::WallTime after;
    // Inclusive: with 08:00:00 here, the 08:00 tick of that day is found. Fractions of a second
    // are dropped, so 12:00:07.700 gives 12:00:07.
    base::WallTime until;
    std::optional<base::WallTime> tick;
  };
  const base::WallTime longAgo = local(2020, 1, 1, 0, 0, 0);
  const Case cases[] = {
      {"0 8 * * *", longAgo, local(2026, 3, 10, 7, 59, 59), local(2026, 3, 9, 8, 0, 0)},
      {"0 8 * * *", local(2026, 3, 9, 8, 0, 0), local(2026, 3, 10, 7, 59, 59), std::nullopt},
      {"0 8 * * *", longAgo, local(2026, 3, 10, 8, 0, 0), local(2026, 3, 10, 8, 0, 0)},
      // Friday the 13th only: both day fields must match.
      {"0 0 13 * 5", longAgo, local(2026, 12, 16, 12, 0, 0), local(2026, 11, 13, 0, 0, 0)},
      {"0 0 13 * 5", longAgo, local(2026, 11, 12, 12, 0, 0), local(2026, 3, 13, 0, 0, 0)},
      {"* * * * * *", longAgo, local(2026, 6, 1, 12, 0, 7) + std::chrono::milliseconds(700),
       local(2026, 6, 1, 12, 0, 7)},
      {"*/15 * * * *", longAgo, local(2026, 6, 1, 10, 44, 10), local(2026, 6, 1, 10, 30, 0)},
      {"0 9 * * 1-5", longAgo, local(2026, 12, 13, 20, 0, 0), local(2026, 12, 11, 9, 0, 0)},
      {"0 10 * * 7", longAgo, local(2026, 12, 16, 0, 0, 0), local(2026, 12, 13, 10, 0, 0)},
      {"0 10 * * 0", longAgo, local(2026, 12, 16, 0, 0, 0), local(2026, 12, 13, 10, 0, 0)},
      // 02:30 does not exist on the day clocks spring forward.
      {"30 2 * * *", longAgo, local(2026, 3, 29, 12, 0, 0), local(2026, 3, 28, 2, 30, 0)},
      {"0 0 * * *", longAgo, local(2026, 3, 29, 12, 0, 0), local(2026, 3, 29, 0, 0, 0)},
      {"0 23 * * *", longAgo, local(2026, 3, 29, 12, 0, 0), local(2026, 3, 28, 23, 0, 0)},
      // A date that never comes: the search ends at `after`.
      {"0 0 31 2 *", longAgo, local(2026, 12, 16, 0, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cron);
    auto tick = latestTick(parseCronExpression(c.cron), c.after, c.until);
    // Ends the test on a mismatch, so the expected tick is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(tick.has_value(), c.tick.has_value());
    if (tick) {
      EXPECT_EQ(base::formatLocal(*tick, "%F %T"), base::formatLocal(*c.tick, "%F %T"));
    }
  }
}

TEST_F(CronLatestTickTest, FollowsTheLocalZone) {
  auto schedule = parseCronExpression("0 8 * * *");
  auto until = base::fromUnixMillis(1781000000000);  // 2026-06-09T10:13:20Z
  auto inBerlin = latestTick(schedule, until - std::chrono::hours(48), until);
  // The schedule was parsed under the fixture's zone, yet its second search must follow UTC+9: the
  // zone counts when latestTick runs. The instant is 12:13:20 in the first zone and 19:13:20 here,
  // so the latest 08:00 is 06:00Z that day and 23:00Z the day before.
  testing::ScopedTimeZone tokyo("JST-9");
  auto inTokyo = latestTick(schedule, until - std::chrono::hours(48), until);
  ASSERT_TRUE(inBerlin && inTokyo);
  EXPECT_EQ(base::isoUtcSeconds(*inBerlin), "2026-06-09T06:00:00Z");
  EXPECT_EQ(base::isoUtcSeconds(*inTokyo), "2026-06-08T23:00:00Z");
}

}  // namespace
}  // namespace stenza
