#include "chronikel/date_time.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace chronikel {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// libc directly: the clock's nanosecond time points end in the year 2262,
// while journals may hold any four-digit year.
Fields fieldsOf(std::int64_t seconds, bool utc) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t localSeconds(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expectChar(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool validFields(const Fields& f) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > kDays[f.month - 1]) return false;
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  if (f.month == 2 && f.day == 29 && !leap) return false;
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

}  // namespace

DateTime DateTime::nowLocal(const base::Clock& clock) { return fromWallTime(clock.now(), false); }

DateTime DateTime::fromWallTime(base::WallTime time, bool isUtc) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
  return DateTime(micros.count(), isUtc);
}

std::string DateTime::toIso() const {
  const std::int64_t seconds = floorDiv(_micros, kMicrosPerSecond);
  const std::int64_t fraction = _micros - seconds * kMicrosPerSecond;
  const Fields f = fieldsOf(seconds, _utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", f.year, f.month,
                                 f.day, f.hour, f.minute, f.second, fraction / 1000);
  if (fraction % 1000 != 0) text += fmt::format("{:03}", fraction % 1000);
  if (_utc) text += 'Z';
  return text;
}

std::optional<DateTime> DateTime::parseIso(std::string_view text) {
  Fields f;
  std::size_t pos = 0;
  if (!readDigits(text, pos, 4, f.year) || !expectChar(text, pos, '-') ||
      !readDigits(text, pos, 2, f.month) || !expectChar(text, pos, '-') ||
      !readDigits(text, pos, 2, f.day) || !expectChar(text, pos, 'T') ||
      !readDigits(text, pos, 2, f.hour) || !expectChar(text, pos, ':') ||
      !readDigits(text, pos, 2, f.minute) || !expectChar(text, pos, ':') ||
      !readDigits(text, pos, 2, f.second) || !validFields(f)) {
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 6) {
      fraction = fraction * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 6; ++digits) fraction *= 10;
  }
  const bool utc = pos < text.size() && text[pos] == 'Z';
  if (utc) ++pos;
  if (pos != text.size()) return std::nullopt;
  std::int64_t seconds = 0;
  if (utc) {
    seconds = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                  86400 +
              f.hour * 3600 + f.minute * 60 + f.second;
  } else {
    seconds = localSeconds(f);
  }
  return DateTime(seconds * kMicrosPerSecond + fraction, utc);
}

}  // namespace chronikel
