/*
 * Checks the path from a schedule phrase to a run time: parseEvery turns loose wording into a
 * normalised text and a cron line, scheduleText words that text for people, and nextScheduled
 * finds the next time after a given moment. The parsing tests need no clock or zone. The run-time
 * tests set the process's TZ variable, because the expected times are local ones.
 */
#include "corvanta_core/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace corvanta {
namespace {

struct ScheduleCase {
  const char* input;
  const char* text;
  const char* cron;
};

TEST(ScheduleTest, ParseEvery) {
  // A phrase without a time runs at 08:00, except hourly ones, which carry no time. 12am becomes
  // hour 0 and 12pm hour 12. A week starts its run on Monday, cron day 1, and Sunday is written as
  // day 7.
  const ScheduleCase cases[] = {
      {"every day", "day at 08:00", "0 8 * * *"},
      {"Daily at 9am", "day at 09:00", "0 9 * * *"},
      {"every weekday at 7:30pm", "weekday at 19:30", "30 19 * * 1-5"},
      {"every working day", "weekday at 08:00", "0 8 * * 1-5"},
      {"workday", "weekday at 08:00", "0 8 * * 1-5"},
      {"weekdays at 6", "weekday at 06:00", "0 6 * * 1-5"},
      {"weekly", "week at 08:00", "0 8 * * 1"},
      {"monthly at 12am", "month at 00:00", "0 0 1 * *"},
      {"every day at 12pm", "day at 12:00", "0 12 * * *"},
      {"every sundays at 18:15", "sunday at 18:15", "15 18 * * 7"},
      {"tuesday", "tuesday at 08:00", "0 8 * * 2"},
      {"  EVERY   Friday AT 5 PM ", "friday at 17:00", "0 17 * * 5"},
      {"hourly", "hour", "0 * * * *"},
      {"every hour", "hour", "0 * * * *"},
      {"day at 23:59", "day at 23:59", "59 23 * * *"},
  };
  for (const ScheduleCase& c : cases) {
    const std::optional<Schedule> schedule = parseEvery(c.input);
    ASSERT_TRUE(schedule) << c.input;
    EXPECT_EQ(schedule->text, c.text) << c.input;
    EXPECT_EQ(schedule->cron, c.cron) << c.input;
    // The normalised text reads back to itself.
    EXPECT_EQ(parseEvery(schedule->text), schedule) << c.input;
  }
}

TEST(ScheduleTest, NotSchedules) {
  // Each input breaks one rule: an hour takes no time of day, hours end at 23 and minutes at 59,
  // minutes need two digits, counts such as "2 days" are not supported, and am or pm must come
  // last.
  for (const char* input : {"every hour at 10", "every day at 24", "every day at 7:60",
                            "every day at 9:5", "every 2 days", "every", "", "at 12pm",
                            "fortnightly", "every day at 13pm:00", "mondayss"}) {
    EXPECT_EQ(parseEvery(input), std::nullopt) << input;
  }
}

TEST(ScheduleTest, ScheduleText) {
  EXPECT_EQ(scheduleText("month at 09:00"), "On the 1st of every month at 09:00");
  EXPECT_EQ(scheduleText("week at 08:00"), "Every Monday at 08:00");
  EXPECT_EQ(scheduleText("friday at 17:00"), "Every Friday at 17:00");
  EXPECT_EQ(scheduleText("hour"), "Every hour");
  // The wording doesn't depend on the text being a valid schedule: "2 days" is refused by
  // parseEvery but is still shown, and the line break below is kept.
  EXPECT_EQ(scheduleText("2 days"), "Every 2 days");
  EXPECT_EQ(scheduleText("weekday at 07:30"), "Every weekday at 07:30");
  EXPECT_EQ(scheduleText("day at 08:00"), "Every day at 08:00");
  EXPECT_EQ(scheduleText("day\n"), "Every day\n");
}

// Runs each test under a fixed zone and puts the old one back.
class NextScheduledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    if (old) _oldZone = old;
    _hadZone = old != nullptr;
    useZone("UTC0");
  }
  void TearDown() override {
    if (_hadZone) {
      setenv("TZ", _oldZone.c_str(), 1);
    } else {
      // A variable that was unset before must be removed again, as an empty TZ is not the same as
      // none.
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library reads TZ into its own state, so the change must be announced with tzset before
    // local times are computed.
    tzset();
  }
  // The fields are read in the zone set at the time of the call, so useZone has to come first.
  static base::WallTime at(int year, int month, int day, int hour, int minute, int second = 0) {
    base::LocalTime local;
    local.year = year;
    local.month = month;
    local.day = day;
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    return base::fromLocal(local);
  }
  // Adds the weekday so expected dates can be checked against the schedule, and gives "none" for
  // no time instead of reading an empty optional.
  static std::string show(std::optional<base::WallTime> time) {
    if (!time) return "none";
    return base::formatLocal(*time, "%Y-%m-%d %H:%M:%S %a");
  }

 private:
  std::string _oldZone;
  bool _hadZone = false;
};

TEST_F(NextScheduledTest, Daily) {
  EXPECT_EQ(show(nextScheduled("day at 08:00", at(2026, 3, 10, 7, 59))), "2026-03-10 08:00:00 Tue");
  // The next run is strictly later than the given moment: asked at exactly 08:00, it is
  // tomorrow's.
  EXPECT_EQ(show(nextScheduled("day at 08:00", at(2026, 3, 10, 8, 0))), "2026-03-11 08:00:00 Wed");
  EXPECT_EQ(show(nextScheduled("every day at 8am", at(2026, 12, 31, 9, 0))),
            "2027-01-01 08:00:00 Fri");
}

TEST_F(NextScheduledTest, Hourly) {
  EXPECT_EQ(show(nextScheduled("hour", at(2026, 3, 10, 10, 0, 0))), "2026-03-10 11:00:00 Tue");
  EXPECT_EQ(show(nextScheduled("hour", at(2026, 3, 10, 10, 20))), "2026-03-10 11:00:00 Tue");
  EXPECT_EQ(show(nextScheduled("hour", at(2026, 3, 10, 23, 30))), "2026-03-11 00:00:00 Wed");
}

TEST_F(NextScheduledTest, MonthWeekdayAndDayNames) {
  // The run on the 1st at 08:00 has already passed at 09:00, so the next one is a month later.
  EXPECT_EQ(show(nextScheduled("month at 08:00", at(2026, 1, 1, 9, 0))), "2026-02-01 08:00:00 Sun");
  // 2026-03-13 is a Friday.
  EXPECT_EQ(show(nextScheduled("weekday at 08:00", at(2026, 3, 13, 9, 0))),
            "2026-03-16 08:00:00 Mon");
  // 2026-03-09 is a Monday.
  EXPECT_EQ(show(nextScheduled("sunday at 08:00", at(2026, 3, 9, 9, 0))),
            "2026-03-15 08:00:00 Sun");
  EXPECT_EQ(show(nextScheduled("week at 08:00", at(2026, 3, 9, 7, 0))), "2026-03-09 08:00:00 Mon");
  EXPECT_EQ(show(nextScheduled("week at 08:00", at(2026, 3, 9, 8, 0))), "2026-03-16 08:00:00 Mon");
  // A text that is not a schedule has no next time, rather than raising an error.
  EXPECT_EQ(nextScheduled("every 2 days", at(2026, 3, 9, 8, 0)), std::nullopt);
}

TEST_F(NextScheduledTest, FollowsTheLocalZone) {
  // A POSIX zone rule: one hour ahead of UTC, two in summer, from the last Sunday of March to the
  // last Sunday of October.
  useZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer time starts on 2026-03-29 at 02:00; 08:00 stays 08:00 local.
  const std::optional<base::WallTime> next = nextScheduled("day at 08:00", at(2026, 3, 28, 9, 0));
  EXPECT_EQ(show(next), "2026-03-29 08:00:00 Sun");
  // 08:00 in summer time is 06:00 UTC, while the day before it was 07:00. Adding 24 hours to the
  // previous run would land on 09:00 local.
  EXPECT_EQ(base::formatUtc(*next, "%H:%M"), "06:00");
  EXPECT_EQ(show(nextScheduled("day at 08:00", at(2026, 3, 29, 9, 0))), "2026-03-30 08:00:00 Mon");
}

}  // namespace
}  // namespace corvanta
