/*
 * Tests time stamps, the manual clock, local time and the UUIDs that depend on a clock. Fixed
 * instants make the expected text exact, and the manual clock makes time move by known steps. The
 * local time test changes TZ for the process and puts it back at its end.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/uuid.h"

using namespace base;
using namespace std::chrono;

TEST(Clock, IsoStamps) {
  auto time = fromUnixMillis(1'781'731'330'123);
  EXPECT_EQ(isoUtcMillis(time), "2026-06-17T21:22:10.123Z");
  EXPECT_EQ(isoUtcSeconds(time), "2026-06-17T21:22:10Z");
  EXPECT_EQ(parseIsoUtc("2026-06-17T21:22:10.123Z"), time);
  // A space may stand in for the T, and the offset is subtracted: 23:22 at +02:00 is 21:22 UTC.
  EXPECT_EQ(parseIsoUtc("2026-06-17 23:22:10.123+02:00"), time);
  // One millisecond before the epoch must round down to the previous second, leaving .999.
  EXPECT_EQ(isoUtcMillis(fromUnixMillis(-1)), "1969-12-31T23:59:59.999Z");
  for (const char* bad : {"", "2026-02-30T00:00:00Z", "2026-06-17T21:08", "2026-06-17T21:22:10X",
                          "2026-06-17T25:00:00Z", "2026-06-17T21:22:10.",
                          // Beyond the nanosecond clock's range.
                          "4048-05-01T10:00:00+01:00", "1600-01-01T00:00:00Z"}) {
    EXPECT_EQ(parseIsoUtc(bad), std::nullopt) << bad;
  }
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock;
  auto start = clock.now();
  auto steady = clock.steadyNow();
  clock.advance(1500ms);
  // sleepFor moves the manual clock instead of waiting, so 1500 ms and 500 ms add up to 2 s.
  clock.sleepFor(500ms);
  EXPECT_EQ(clock.now() - start, 2s);
  EXPECT_EQ(clock.steadyNow() - steady, 2s);
  EXPECT_EQ(isoUtcSeconds(start), "2026-01-01T00:00:00Z");
}

TEST(Clock, LocalTimeFollowsTz) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto time = *parseIsoUtc("2026-07-01T10:00:00Z");
  LocalTime local = toLocal(time);
  EXPECT_EQ(local.hour, 12);
  EXPECT_TRUE(local.isDst);
  EXPECT_EQ(local.utcOffsetSeconds, 7200);
  EXPECT_EQ(fromLocal(local), time);
  EXPECT_EQ(formatLocal(time, "%Y-%m-%d %H:%M"), "2026-07-01 12:00");
  EXPECT_EQ(tryFromLocal(local), time);
  LocalTime far = local;
  far.year = 4048;
  EXPECT_EQ(tryFromLocal(far), std::nullopt);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Uuid, VersionsAndOrder) {
  auto v4 = uuidV4();
  ASSERT_EQ(v4.size(), 36u);
  EXPECT_EQ(v4[14], '4');
  // Index 19 holds the variant digit: top bits 10 leave 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
  EXPECT_NE(uuidV4(), v4);
  ManualClock clock;
  auto first = uuidV7(clock);
  // Without this step both ids could share a millisecond, and their random parts would decide the
  // order.
  clock.advance(1ms);
  auto second = uuidV7(clock);
  EXPECT_EQ(first[14], '7');
  EXPECT_LT(first, second);
  EXPECT_EQ(first.substr(0, 8), "019b76da");  // 2026-01-01 in Unix milliseconds
}
