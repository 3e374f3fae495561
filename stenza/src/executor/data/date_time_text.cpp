/*
 * Converts between ISO-8601 text and microseconds since the epoch with its own calendar
 * arithmetic, asking the clock library only for the machine's local offset. Reading goes from one
 * regular expression through range checks to a day number, then takes off the offset; writing
 * splits the count into days and time of day and turns the days back into a date. The two
 * day-number functions are inverses and must change together.
 */
#include "executor/data/date_time_text.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/regex.h"

namespace stenza::detail {
namespace {

const base::Regex& isoPattern() {
  // Groups 1 to 7 are year, month, day, hour, minute, second and fraction; 8 is the whole zone, 9
  // its sign, 10 and 11 its hours and minutes. parseIsoDateTime relies on these numbers. The zone
  // sits inside the optional time part, so a bare date cannot carry one.
  static const base::Regex pattern = base::Regex::fixed(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)",
      base::Regex::Mode::Ascii);
  return pattern;
}

int number(const base::RegexMatch& match, std::size_t group, int fallback = 0) {
  if (!match.matched(group)) return fallback;
  return std::atoi(std::string(match.str(group)).c_str());
}

// Up to six digits of fraction as microseconds; further digits are dropped.
std::int64_t fractionMicros(std::string_view digits) {
  std::string six(digits.substr(0, 6));
  // Padding on the right keeps the place value: "5" becomes 500000 microseconds.
  six.resize(6, '0');
  return std::atoll(six.c_str());
}

// Days since 1970-01-01 of a proleptic Gregorian date, for any year.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (month <= 2), month, day};
}

constexpr std::int64_t kMaxDays = 100'000'000;

// The machine's UTC offset for a wall-clock reading given as if it were UTC.
// Readings the system clock cannot represent use no offset.
std::int64_t localOffsetSeconds(std::int64_t wallSeconds) {
  constexpr std::int64_t kClockRange = 9'000'000'000;
  if (wallSeconds > kClockRange || wallSeconds < -kClockRange) return 0;
  auto offsetAt = [](std::int64_t at) {
    return static_cast<std::int64_t>(
        base::toLocal(base::fromUnixMillis(at * 1000)).utcOffsetSeconds);
  };
  // The reading is not yet an instant, so this first lookup is off by the offset itself. At
  // +02:00, a reading of 12:00 gives 7200, and the second lookup is made for 10:00 UTC.
  std::int64_t guess = offsetAt(wallSeconds);
  // Across a change of offset the second reading settles on the right side.
  return offsetAt(wallSeconds - guess);
}

}  // namespace

std::optional<DateTimeValue> parseIsoDateTime(std::string_view text) {
  auto match = isoPattern().search(text);
  if (!match || !*match) return std::nullopt;
  const auto& m = **match;
  int y = number(m, 1);
  int mo = number(m, 2);
  int d = number(m, 3);
  int h = number(m, 4);
  int mi = number(m, 5);
  int s = number(m, 6);
  // Hour 24 is let through and lands on the next day: 2024-03-10T24:00 is read as
  // 2024-03-11T00:00.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 24 || mi > 59 || s > 59) return std::nullopt;
  std::int64_t fraction = m.matched(7) ? fractionMicros(m.str(7)) : 0;
  std::int64_t days = daysFromCivil(y, mo, d);
  // Keeps the later multiplication by 1000000 within 64 bits: 100000000 days are 8.64e18
  // microseconds, and the type holds about 9.22e18.
  if (days > kMaxDays || days < -kMaxDays) return std::nullopt;
  std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + s;
  if (!m.matched(8))
    return DateTimeValue{(seconds - localOffsetSeconds(seconds)) * 1'000'000 + fraction, false};
  if (m.matched(9)) {
    int offset = number(m, 10) * 60 + number(m, 11);
    // The offset is subtracted because 12:00+02:00 is 10:00 in UTC. A "Z" has no sign group and
    // changes nothing.
    seconds -= (m.str(9) == "-" ? -offset : offset) * 60;
  }
  return DateTimeValue{seconds * 1'000'000 + fraction, true};
}

std::string writeIsoDateTime(std::int64_t micros, bool zone, std::int64_t offsetMinutes) {
  micros += offsetMinutes * 60'000'000;
  std::int64_t days = micros / 86'400'000'000;
  std::int64_t rest = micros % 86'400'000'000;
  // Division rounds toward zero, so an instant before the epoch needs moving to the day before: -1
  // becomes day -1 with 86399999999 left, which is 1969-12-31T23:59:59.999999.
  if (rest < 0) {
    rest += 86'400'000'000;
    --days;
  }
  Civil date = civilFromDays(days);
  std::int64_t y = date.year;
  std::string yearText = y >= 0 && y <= 9999
                             ? fmt::format("{:04}", y)
                             : fmt::format("{}{:06}", y < 0 ? "-" : "+", y < 0 ? -y : y);
  std::int64_t second = rest / 1'000'000;
  std::int64_t micro = rest % 1'000'000;
  std::string out =
      fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", yearText, date.month, date.day,
                  second / 3600, second / 60 % 60, second % 60, micro / 1000);
  if (micro % 1000 != 0) out += fmt::format("{:03}", micro % 1000);
  if (zone) out += 'Z';
  return out;
}

std::optional<base::WallTime> storedTimeMember(const base::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  auto parsed = parseIsoDateTime(found->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return base::WallTime(std::chrono::microseconds(parsed->micros));
}

}  // namespace stenza::detail
