#pragma once
// Time comes in through Clock so that tests can drive it. SystemClock reads
// the real clocks; ManualClock only moves when a test (or a RunLoop running
// for a span of fake time) advances it.
//
// Threading: SystemClock is safe to share; ManualClock is safe for
// concurrent use (locks inside).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (UTC).
  virtual WallTime now() const = 0;
  // Monotonic time for timers and time-outs.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  // Blocks for the span (a ManualClock advances itself instead).
  virtual void sleepFor(Duration span) = 0;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  void sleepFor(Duration span) override;
};

class ManualClock final : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z unless told otherwise.
  ManualClock();
  explicit ManualClock(WallTime start);
  WallTime now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  void sleepFor(Duration span) override { advance(span); }
  void advance(Duration span);
  void set(WallTime time);

 private:
  mutable std::mutex _mutex;
  WallTime _wall;                                 // Guarded by _mutex
  std::chrono::steady_clock::time_point _steady;  // Guarded by _mutex
};

// Milliseconds since the Unix epoch.
std::int64_t toUnixMillis(WallTime time);
WallTime fromUnixMillis(std::int64_t millis);

// "2026-12-16T21:22:10.123Z".
std::string isoUtcMillis(WallTime time);
// "2026-12-16T21:22:10Z".
std::string isoUtcSeconds(WallTime time);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM]" (a space may stand for 'T';
// without zone it is UTC). nullopt on anything else, and for an instant the
// WallTime cannot hold.
std::optional<WallTime> parseIsoUtc(std::string_view text);

// Civil date-times counted in whole seconds since the Unix epoch. Unlike the
// nanosecond WallTime, which ends in the year 2262, these cover every
// four-digit year (and more), in the proleptic Gregorian calendar.
struct CivilTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
};
// The fields read as UTC. Precondition: the fields are in range (month
// 1..12, day within the month, hour 0..23 and so on).
std::int64_t secondsFromCivil(const CivilTime& time);
CivilTime civilFromSeconds(std::int64_t seconds);
// The WallTime of whole seconds since the epoch; nullopt outside the span
// its nanosecond count can hold (1677-09-21 to 2262-04-11).
std::optional<WallTime> wallTimeFromSeconds(std::int64_t seconds);
// The local zone's (TZ's) offset from UTC, in seconds, at the instant.
// Offsets are asked of the C library once for each stretch of time between
// two zone transitions and kept per thread, so that converting many
// date-times costs no time-zone work per value; a change of TZ is noticed.
long localUtcOffset(std::int64_t utcSeconds);
// The fields as local time in that zone.
CivilTime localCivilFromSeconds(std::int64_t utcSeconds);
// The instant whose local time has these fields, as mktime answers it with
// isDst -1 (a time in a gap or an overlap of the zone resolves as mktime
// resolves it). Precondition: the fields are in range.
std::int64_t secondsFromLocalCivil(const CivilTime& local);

// Broken-down local time through localtime_r/mktime (honours TZ).
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday
  int yearDay = 0;  // 0-based
  long utcOffsetSeconds = 0;
  bool isDst = false;
};
LocalTime toLocal(WallTime time);
// mktime: normalises out-of-range fields; isDst -1 lets the library decide.
// Precondition: the instant lies within WallTime's range (checked: aborts).
WallTime fromLocal(const LocalTime& local, int isDst = -1);
// The same for fields read from outside text: nullopt when the instant lies
// outside WallTime's range.
std::optional<WallTime> tryFromLocal(const LocalTime& local, int isDst = -1);
// strftime on local time or UTC.
std::string formatLocal(WallTime time, const char* format);
std::string formatUtc(WallTime time, const char* format);

}  // namespace base
