/*
 * Converts between microsecond instants, wall-clock times and ISO date-time text. toIso() splits
 * the instant into whole seconds and a microsecond fraction, turns the seconds into civil fields
 * in UTC or local time, and writes them digit by digit. parseIso() goes the other way: small
 * readers advance one shared position, and a single miss ends in nullopt. A trailing Z marks UTC
 * in the text; without it the fields are read as local time.
 */
#include "chronikel/date_time.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

namespace chronikel {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Rounds towards minus infinity where plain division rounds towards zero, so instants before the
// epoch still get a fraction of 0 to 999999. For -1 microsecond, a / b is 0, the remainder is
// non-zero and the signs differ, giving second -1 and fraction 999999.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Moves pos and sets out only when all count digits are there; on failure both keep their old
// values.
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

// Appends `value` (0 <= value < 10^width) with leading zeros.
void appendIsoDigits(std::string& out, std::int64_t value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

bool validFields(const base::CivilTime& f) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is range-checked first because it indexes kDays. February allows 29 there and the
  // leap test then settles it: 2000 is a leap year, 1900 is not.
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
  const base::CivilTime f =
      _utc ? base::civilFromSeconds(seconds) : base::localCivilFromSeconds(seconds);
  std::string text;
  if (f.year < 0 || f.year > 9999) {
    text = fmt::format("{:04}", f.year);
  } else {
    // Every journal append writes these: built by hand, without a format
    // string to parse.
    text.reserve(28);
    appendIsoDigits(text, f.year, 4);
  }
  const std::pair<char, std::int64_t> fields[] = {
      {'-', f.month}, {'-', f.day}, {'T', f.hour}, {':', f.minute}, {':', f.second}};
  for (const auto& [separator, value] : fields) {
    text += separator;
    appendIsoDigits(text, value, 2);
  }
  text += '.';
  appendIsoDigits(text, fraction / 1000, 3);
  // Milliseconds are written even when zero, microseconds only when non-zero: a fraction of 5000
  // gives .005 and 5001 gives .005001.
  if (fraction % 1000 != 0) appendIsoDigits(text, fraction % 1000, 3);
  if (_utc) text += 'Z';
  return text;
}

std::optional<DateTime> DateTime::parseIso(std::string_view text) {
  base::CivilTime f;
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
    // Scales a short fraction to microseconds: "5" becomes 500000. A seventh digit is left unread
    // and fails the end check below.
    for (; digits < 6; ++digits) fraction *= 10;
  }
  const bool utc = pos < text.size() && text[pos] == 'Z';
  if (utc) ++pos;
  if (pos != text.size()) return std::nullopt;
  const std::int64_t seconds = utc ? base::secondsFromCivil(f) : base::secondsFromLocalCivil(f);
  return DateTime(seconds * kMicrosPerSecond + fraction, utc);
}

}  // namespace chronikel
