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
#include <string>
#include <string_view>
#include <optional>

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
  WallTime _wall;                                  // Guarded by _mutex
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
// without zone it is UTC). nullopt on anything else.
std::optional<WallTime> parseIsoUtc(std::string_view text);

// Broken-down local time through localtime_r/mktime (honours TZ).
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;                      // 0 = Sunday
  int yearDay = 0;                      // 0-based
  long utcOffsetSeconds = 0;
  bool isDst = false;
};
LocalTime toLocal(WallTime time);
// mktime: normalises out-of-range fields; isDst -1 lets the library decide.
WallTime fromLocal(const LocalTime& local, int isDst = -1);
// strftime on local time or UTC.
std::string formatLocal(WallTime time, const char* format);
std::string formatUtc(WallTime time, const char* format);

}  // namespace base
