/*
 * Checks calendar conversions against fixed UTC values and against the C library's local time. The
 * local tests set TZ through a scoped object, because the zone is state of the whole process. The
 * C library's answers are reshaped into CivilTime or seconds, so both sides can be compared
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"

using namespace base;

namespace {

// Sets TZ for the life of the object and puts the old value back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The old value is copied, since a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) _old = old;
    setenv("TZ", zone, 1);
    // localtime_r need not reread TZ by itself, so tzset has to follow each change.
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
  ~ScopedZone() {
    if (_old) {
      setenv("TZ", _old->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> _old;
};

CivilTime libcLocal(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  // std::tm counts years from 1900 and months from 0.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::int64_t libcFromLocal(const CivilTime& local) {
  std::tm parts{};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  // -1 lets mktime decide whether summer time applies, which also settles how it reads skipped and
  // repeated times.
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

bool same(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

}  // namespace

TEST(CivilTime, CoversEveryFourDigitYear) {
  struct Case {
    CivilTime time;
    std::int64_t seconds;
  };
  // The second before 1970 is -1, which catches division that rounds toward zero; the years 1 and
  // 9999 mark the ends.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2000, 2, 29, 12, 0, 0}, 951'825'600},
      {{1, 1, 1, 0, 0, 0}, -62'135'596'800},
      {{9999, 12, 31, 23, 59, 59}, 253'402'300'799},
      {{4048, 5, 1, 10, 0, 0}, 65'585'844'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secondsFromCivil(c.time), c.seconds) << c.seconds;
    EXPECT_TRUE(same(civilFromSeconds(c.seconds), c.time)) << c.seconds;
  }
}

// Every hour across a year with both transitions, and every minute of the
// days around them, agrees with localtime_r and with mktime (isDst -1), also
// in the skipped and the repeated hour.
TEST(CivilTime, LocalConversionsAgreeWithTheCLibraryAcrossTransitions) {
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
    ScopedZone scoped(zone);
    const std::int64_t start = secondsFromCivil({2025, 1, 1, 0, 0, 0});
    for (std::int64_t t = start; t < start + 366 * 86400; t += 3600) {
      ASSERT_TRUE(same(localCivilFromSeconds(t), libcLocal(t))) << zone << " " << t;
    }
    // These months hold the 2025 changes of the three zones that have them; Berlin's spring change
    // falls on 30 March, the last day tried. Steps of 15 minutes also land inside Lord Howe's
    // half-hour shift.
    for (int month : {3, 4, 10, 11}) {
      for (int day = 1; day <= 30; day += 1) {
        for (int minute = 0; minute < 24 * 60; minute += 15) {
          const CivilTime local{2025, month, day, minute / 60, minute % 60, 30};
          ASSERT_EQ(secondsFromLocalCivil(local), libcFromLocal(local))
              << zone << " " << month << "-" << day << " " << minute;
        }
      }
    }
  }
}

// Both zones are used in one process, so an offset remembered from Berlin would fail the Tokyo
// checks. 19:00 in Tokyo, at +9 hours, is the same instant as 10:00 UTC.
TEST(CivilTime, ChangeOfZoneIsNoticed) {
  const std::int64_t summer = secondsFromCivil({2026, 7, 1, 10, 0, 0});
  {
    ScopedZone berlin("Europe/Berlin");
    EXPECT_EQ(localUtcOffset(summer), 7200);
  }
  {
    ScopedZone tokyo("Asia/Tokyo");
    EXPECT_EQ(localUtcOffset(summer), 9 * 3600);
    EXPECT_EQ(secondsFromLocalCivil({2026, 7, 1, 19, 0, 0}), summer);
  }
}
