#include "csv/hour_cached_zone.h"

#include <gtest/gtest.h>

#include <chrono>

#include "csv/fixed_offset_zone.h"

namespace corvanta::detail {
namespace {

using namespace std::chrono;

// A zone two hours east of UTC whose clocks jump from 02:30 to 03:30 on
// 2024-03-31 (three hours east from then on); the local times in the gap read
// as the older offset gives them. It counts how often it is asked.
class ShiftingZone final : public LocalTimeZone {
 public:
  base::WallTime toUtc(const base::LocalTime& local) const override {
    ++asked;
    const base::WallTime asIfTwo = _two.toUtc(local);
    const base::WallTime shift = base::WallTime(sys_days(2024y / March / 31)) + minutes(30);
    return asIfTwo < shift + hours(1) ? asIfTwo : asIfTwo - hours(1);
  }
  mutable int asked = 0;

 private:
  fakes::FixedOffsetZone _two{hours(2)};
};

base::LocalTime at(int day, int hour, int minute, int second = 0) {
  base::LocalTime local;
  local.year = 2024;
  local.month = 3;
  local.day = day;
  local.hour = hour;
  local.minute = minute;
  local.second = second;
  return local;
}

TEST(HourCachedZone, GivesTheWrappedZonesAnswerAndAsksOncePerSteadyHour) {
  const ShiftingZone zone;
  HourCachedZone cached(zone);
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; minute += 7) {
      const base::LocalTime local = at(31, hour, minute, minute % 60);
      EXPECT_EQ(cached.toUtc(local), zone.toUtc(local)) << hour << ":" << minute;
    }
  }
  zone.asked = 0;
  cached.toUtc(at(31, 10, 1));
  cached.toUtc(at(31, 10, 59, 59));
  EXPECT_EQ(zone.asked, 0);
  // The hour that holds the change is asked every time.
  cached.toUtc(at(31, 3, 45));
  EXPECT_EQ(zone.asked, 1);
}

TEST(HourCachedZone, OnceFrozenItLearnsNothingMore) {
  const ShiftingZone zone;
  HourCachedZone cached(zone);
  cached.toUtc(at(1, 9, 0));
  cached.freeze();
  zone.asked = 0;
  // A learned hour is looked up; an unknown one is asked each time.
  const base::WallTime learned = cached.toUtc(at(1, 9, 30));
  EXPECT_EQ(zone.asked, 0);
  EXPECT_EQ(learned, zone.toUtc(at(1, 9, 30)));
  EXPECT_EQ(zone.asked, 1);
  EXPECT_EQ(cached.toUtc(at(2, 9, 30)), zone.toUtc(at(2, 9, 30)));
  EXPECT_EQ(cached.toUtc(at(2, 9, 30)), zone.toUtc(at(2, 9, 30)));
  EXPECT_EQ(zone.asked, 5);
}

// Times outside the plain range (a leap second, far years) go to the zone.
TEST(HourCachedZone, OddTimesAreAskedOfTheZone) {
  const fakes::FixedOffsetZone zone(hours(1));
  HourCachedZone cached(zone);
  base::LocalTime leap = at(1, 23, 59, 60);
  EXPECT_EQ(cached.toUtc(leap), zone.toUtc(leap));
  base::LocalTime far = at(1, 1, 0);
  far.year = 1800;
  EXPECT_EQ(cached.toUtc(far), zone.toUtc(far));
}

}  // namespace
}  // namespace corvanta::detail
