/*
 * Supplies real and hand-moved clocks, and turns wall times into text or local fields and back.
 * Formatting floors a time to whole seconds, splits it with gmtime_r or localtime_r and passes the
 * parts through strftime. Parsing goes the other way: fields are checked, counted in seconds,
 * shifted by the offset and only then made a WallTime. ManualClock guards its two times with one
 * mutex, so threads may read it while another moves it.
 */
#include "base/clock.h"

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/check.h"

namespace base {

using namespace std::chrono;

WallTime SystemClock::now() const { return system_clock::now(); }
steady_clock::time_point SystemClock::steadyNow() const { return steady_clock::now(); }
void SystemClock::sleepFor(Duration span) { std::this_thread::sleep_for(span); }

ManualClock::ManualClock() : ManualClock(WallTime(sys_days(year{2026} / 1 / 1))) {}

ManualClock::ManualClock(WallTime start) : _wall(start), _steady(steady_clock::time_point{}) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(_mutex);
  return _wall;
}

steady_clock::time_point ManualClock::steadyNow() const {
  std::lock_guard lock(_mutex);
  return _steady;
}

void ManualClock::advance(Duration span) {
  std::lock_guard lock(_mutex);
  _wall += span;
  _steady += span;
}

// Steady time follows a jump forward but stays put on a jump back, since a steady clock must not
// go backwards: setting the wall 5 s ahead adds 5 s to both, setting it 5 s back changes the wall
// alone.
void ManualClock::set(WallTime time) {
  std::lock_guard lock(_mutex);
  if (time > _wall) _steady += duration_cast<steady_clock::duration>(time - _wall);
  _wall = time;
}

std::int64_t toUnixMillis(WallTime time) {
  return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

WallTime fromUnixMillis(std::int64_t millis) { return WallTime(milliseconds(millis)); }

namespace {

std::tm utcParts(WallTime time) {
  // Floor, not truncation, keeps times before 1970 in the right second: -0.5 s belongs to second
  // -1, not 0.
  std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string formatTm(const std::tm& parts, const char* format) {
  char buffer[256];
  // strftime returns 0 when the result does not fit the buffer, so an overlong text comes out
  // empty, not cut.
  std::size_t size = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, size);
}

}  // namespace

std::string isoUtcMillis(WallTime time) {
  auto millis = toUnixMillis(time);
  // The remainder is negative before 1970, so it is shifted into 0 to 999: -500 ms gives 500,
  // which fits the floored second 23:59:59.
  int fraction = static_cast<int>(((millis % 1000) + 1000) % 1000);
  return fmt::format("{}.{:03d}Z", formatTm(utcParts(time), "%Y-%m-%dT%H:%M:%S"), fraction);
}

std::string isoUtcSeconds(WallTime time) { return formatTm(utcParts(time), "%Y-%m-%dT%H:%M:%SZ"); }

std::string formatUtc(WallTime time, const char* format) {
  return formatTm(utcParts(time), format);
}

std::string formatLocal(WallTime time, const char* format) {
  std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(time));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return formatTm(parts, format);
}

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<WallTime> parseIsoUtc(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The size test must precede the fixed-position reads, which reach index 18.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != ' ') ||
      !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
      !digits(text, 17, 2, s))
    return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t i = 19;
  milliseconds fraction{0};
  if (i < text.size() && text[i] == '.') {
    ++i;
    int scale = 100, value = 0;
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits after the third add nothing, as scale has reached 0: ".2567" gives 200 + 50 + 6 =
      // 256 ms.
      value += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    fraction = milliseconds(value);
  }
  std::int64_t offset = 0;
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om;
    if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' ||
        !digits(text, i + 4, 2, om))
      return std::nullopt;
    // The offset is subtracted below to reach UTC: 12:00:00+02:00 gives 7200 and so 10:00:00. With
    // neither Z nor an offset it stays 0, and the text is read as UTC.
    offset = oh * 3600 + om * 60;
    if (text[i] == '-') offset = -offset;
    i += 6;
  }
  if (i != text.size()) return std::nullopt;
  // Counted in seconds first: a far year must not overflow the nanoseconds.
  const std::optional<WallTime> whole =
      wallTimeFromSeconds(secondsFromCivil({y, mo, d, h, mi, s}) - offset);
  if (!whole) return std::nullopt;
  return *whole + fraction;
}

LocalTime toLocal(WallTime time) {
  std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(time));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  // A negative tm_isdst means unknown and is reported as no daylight saving time.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1,  parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,      parts.tm_wday, parts.tm_yday,
                   parts.tm_gmtoff,      parts.tm_isdst > 0};
}

// For callers sure of their fields: a time out of range fails the CHECK, where tryFromLocal
// answers nullopt.
WallTime fromLocal(const LocalTime& local, int isDst) {
  const std::optional<WallTime> time = tryFromLocal(local, isDst);
  CHECK(time.has_value(), "local time {}-{}-{} outside the clock's range", local.year, local.month,
        local.day);
  return *time;
}

}  // namespace base
