/*
 * Turns date texts into ISO dates or UTC instants and gives nothing for a text that does not fit.
 * The pattern functions check the shape first, digitsAt then picks numbers from fixed positions
 * without checks of its own, and the ranges and the calendar are tested last; that order must
 * stay. Slash dates take a separate path: matchSlash takes them apart, isMonthFirst decides the
 * order for a whole column, and slashToIso applies it.
 */
#include "csv/cell_dates.h"

#include <chrono>

#include <fmt/format.h>

#include "csv/csv_patterns.h"

namespace corvanta::detail {
namespace {

// Digits at a known position of a text that a pattern already matched.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  // No bounds or digit test here: at + count must lie within the text. Callers ask for four digits
  // at most, so the int cannot overflow.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
};

// HH:MM[:SS[.fff...]] at the start of the text; the rest is left in it.
std::optional<TimeOfDay> readTime(std::string_view& text) {
  TimeOfDay time{digitsAt(text, 0, 2), digitsAt(text, 3, 2), 0, 0};
  text.remove_prefix(5);
  if (text.starts_with(':')) {
    time.second = digitsAt(text, 1, 2);
    text.remove_prefix(3);
  }
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    // The first fraction digit is worth 100 ms, the next 10, then 1. After that the scale is 0, so
    // further digits are consumed but cut off: ".5" gives 500 and ".1239" gives 123.
    int scale = 100;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      time.millis += (text.front() - '0') * scale;
      scale /= 10;
      text.remove_prefix(1);
    }
  }
  // The pattern admits any two digits, so 24:00 and a leap second written as :60 get this far and
  // are refused here.
  if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
  return time;
}

// Z or +HH[:]MM / -HH[:]MM, as minutes east of UTC.
std::optional<int> readOffset(std::string_view text) {
  if (text == "Z") return 0;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const int hours = digitsAt(text, 0, 2);
  // Counting the minutes from the end serves both spellings: "-0530" and "-05:30" each give -330.
  const int minutes = digitsAt(text, text.size() - 2, 2);
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 60 + minutes);
}

}  // namespace

bool isCalendarDate(int year, int month, int day) {
  using namespace std::chrono;
  // Tested before the conversion because the chrono month and day types hold small unsigned
  // values, and a larger number would not survive it. What ok() adds is the length of the month,
  // leap years included.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

bool isIsoDate(std::string_view text) {
  return isIsoDateText(text) &&
         isCalendarDate(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
}

std::optional<std::string> readIsoDate(std::string_view text) {
  if (!isIsoDate(text)) return std::nullopt;
  return std::string(text);
}

// More than any zone's distance from UTC, in seconds.
constexpr std::int64_t kWidestZoneOffset = 26 * 3600;

std::optional<base::WallTime> readIsoInstant(std::string_view text, const LocalTimeZone& zone) {
  const bool dateOnly = isIsoDateText(text);
  if (!dateOnly && !isIsoDateTimeText(text)) return std::nullopt;
  base::LocalTime local;
  local.year = digitsAt(text, 0, 4);
  local.month = digitsAt(text, 5, 2);
  local.day = digitsAt(text, 8, 2);
  if (!isCalendarDate(local.year, local.month, local.day)) return std::nullopt;
  TimeOfDay time;
  std::optional<int> offset;
  if (!dateOnly) {
    // The time starts at position 11, after the ten characters of the date and the "T" or blank.
    // readTime shortens rest, so what remains is the zone or nothing.
    std::string_view rest = text.substr(11);
    const std::optional<TimeOfDay> read = readTime(rest);
    if (!read) return std::nullopt;
    time = *read;
    if (!rest.empty()) {
      offset = readOffset(rest);
      if (!offset) return std::nullopt;
    }
  }
  local.hour = time.hour;
  local.minute = time.minute;
  local.second = time.second;
  // Counted in seconds first: a year beyond the clock's range is no date,
  // never an overflow of its nanoseconds.
  const std::int64_t asUtc = base::secondsFromCivil(
      {local.year, local.month, local.day, local.hour, local.minute, local.second});
  std::optional<base::WallTime> instant;
  if (offset) {
    // An offset is minutes east of UTC, so it is subtracted: 10:30+02:00 becomes 08:30 UTC.
    instant = base::wallTimeFromSeconds(asUtc - std::int64_t{*offset} * 60);
  } else if (base::wallTimeFromSeconds(asUtc - kWidestZoneOffset) &&
             base::wallTimeFromSeconds(asUtc + kWidestZoneOffset)) {
    instant = zone.toUtc(local);
  }
  if (!instant) return std::nullopt;
  return *instant + std::chrono::milliseconds(time.millis);
}

std::optional<std::string> readIsoDateTime(std::string_view text, const LocalTimeZone& zone) {
  const std::optional<base::WallTime> instant = readIsoInstant(text, zone);
  if (!instant) return std::nullopt;
  return base::isoUtcMillis(*instant);
}

std::optional<SlashDate> matchSlash(std::string_view text) {
  if (!matchesWhole(slashPattern(), text)) return std::nullopt;
  const auto match = slashPattern().search(text);
  if (!match || !*match) return std::nullopt;
  const auto number = [&](std::size_t group) {
    const std::string_view digits = (*match)->str(group);
    return digitsAt(digits, 0, digits.size());
  };
  return SlashDate{number(1), number(2), number(3)};
}

bool isMonthFirst(const std::vector<SlashDate>& dates) {
  bool secondAbove12 = false;
  for (const SlashDate& date : dates) {
    // One first number above 12 proves day first for the column, whatever the other dates say.
    // Without any number above 12, 03/04/2024 is read as 3 April.
    if (date.first > 12) return false;
    if (date.second >= 13) secondAbove12 = true;
  }
  return secondAbove12;
}

std::optional<std::string> slashToIso(const SlashDate& date, bool monthFirst) {
  // 04/13/2024 gives 2024-04-13 with the month first; with the day first its month would be 13,
  // and the result is nothing.
  const int month = monthFirst ? date.first : date.second;
  const int day = monthFirst ? date.second : date.first;
  if (!isCalendarDate(date.year, month, day)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", date.year, month, day);
}

}  // namespace corvanta::detail
