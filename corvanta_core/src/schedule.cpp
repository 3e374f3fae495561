/*
 * Turns a phrase such as "every monday at 9am" into a five-field cron line and a normal text, and
 * works out the next local time it falls due. parseEvery reads the free wording; nextScheduled
 * calls it and then reads the cron fields back, so the helpers that test a day need to know just
 * the forms parseEvery writes: a star, one number or a range. scheduleText goes from the normal
 * text to a sentence for display and computes no time.
 */
#include "corvanta_core/schedule.h"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "corvanta_core/naming.h"

namespace corvanta {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

struct ScheduleTime {
  int hour = 8;
  int minute = 0;
};

// Expects digits alone and checks nothing: empty text gives 0, and a "*" would give a meaningless
// number, so callers test for the star first.
int toInt(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string twoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// Cuts a trailing time of day off `text`. Nothing when there is no time
// clause; an hour or minute out of range is reported through `valid`.
std::optional<ScheduleTime> cutTimeOfDay(std::string& text, bool& valid) {
  // The clause must end the text, and "at" must be a whole word. am and pm are matched in lower
  // case, which parseEvery has already made of its input.
  static const base::Regex pattern = base::Regex::fixed(
      R"(\s*\bat\s+(\d{1,2})(?::(\d{2}))?\s*(am|pm)?\z)", base::Regex::Mode::Ascii);
  const auto found = pattern.search(text);
  if (!found || !*found) return std::nullopt;
  const base::RegexMatch& match = **found;
  ScheduleTime time;
  time.hour = toInt(match.str(1));
  time.minute = match.matched(2) ? toInt(match.str(2)) : 0;
  // 12 is the special hour: 5pm becomes 17 and 12pm stays 12, while 12am becomes 0.
  if (match.str(3) == "pm" && time.hour < 12) time.hour += 12;
  if (match.str(3) == "am" && time.hour == 12) time.hour = 0;
  valid = time.hour <= 23 && time.minute <= 59;
  // Keeps what stands before the clause: "day at 8pm" leaves "day" for periodWord.
  text = std::string(base::trim(std::string_view(text).substr(0, match.begin())));
  return time;
}

std::string periodWord(const std::string& word) {
  if (word == "daily") return "day";
  if (word == "hourly") return "hour";
  if (word == "weekly") return "week";
  if (word == "monthly") return "month";
  if (word == "weekdays" || word == "working day" || word == "workday") return "weekday";
  for (std::string_view day : kDayNames) {
    // Takes the plural of a day name, e.g. "mondays": 7 letters against 6, ending in s.
    if (word.size() == day.size() + 1 && word.back() == 's' && word.starts_with(day)) {
      return std::string(day);
    }
  }
  return word;
}

// "*" for day, "1-5" for weekday, "1" for week, 1..7 for a day name.
std::optional<std::string> dayOfWeekField(const std::string& word) {
  if (word == "day") return "*";
  if (word == "weekday") return "1-5";
  if (word == "week") return "1";
  for (std::size_t i = 0; i < kDayNames.size(); ++i) {
    if (word == kDayNames[i]) return std::to_string(i + 1);
  }
  return std::nullopt;
}

std::vector<std::string> splitFields(const std::string& cron) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = cron.find(' ', start);
    // The last field has no space after it; npos as the length takes the rest of the text.
    fields.push_back(cron.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Monday 1 to Saturday 6; Sunday matches 7 as well as 0.
bool dayOfWeekFits(const std::string& field, int weekday) {
  if (field == "*") return true;
  // The local weekday counts Sunday as 0. As 7 it falls outside "1-5" and equals the "7" that
  // dayOfWeekField writes.
  const int day = weekday == 0 ? 7 : weekday;
  const std::size_t dash = field.find('-');
  if (dash != std::string::npos) {
    const int from = toInt(field.substr(0, dash));
    const int to = toInt(field.substr(dash + 1));
    return (from <= day && day <= to) || (weekday == 0 && from <= 0 && 0 <= to);
  }
  const int value = toInt(field);
  return value == day || (weekday == 0 && value == 0);
}

bool fits(const std::vector<std::string>& fields, const base::LocalTime& candidate) {
  // Day of month and weekday must both fit. parseEvery restricts at most one of them, and the
  // month field is a star in each line it writes, so it isn't read here.
  if (fields[2] != "*" && toInt(fields[2]) != candidate.day) return false;
  return dayOfWeekFits(fields[4], candidate.weekday);
}

}  // namespace

// "Every weekdays at 5:30pm" gives the cron line "30 17 * * 1-5" and the text "weekday at 17:30".
// The leading "every" may be missing; an unknown period or a time out of range gives nothing.
std::optional<Schedule> parseEvery(std::string_view input) {
  static const base::Regex leadingEvery =
      base::Regex::fixed(R"(^every\s+)", base::Regex::Mode::Ascii);
  std::string text = base::asciiLower(base::trim(input));
  if (const auto found = leadingEvery.search(text); found && *found) {
    text = text.substr((*found)->end());
  }
  // Starts true because cutTimeOfDay leaves it alone when there is no time clause.
  bool valid = true;
  const std::optional<ScheduleTime> clause = cutTimeOfDay(text, valid);
  if (!valid) return std::nullopt;
  // Without a clause the time is 08:00, so "monday" becomes "0 8 * * 1".
  const ScheduleTime time = clause.value_or(ScheduleTime{});
  const std::string word = periodWord(text);
  const std::string at = " at " + twoDigits(time.hour) + ":" + twoDigits(time.minute);
  const std::string minuteHour = std::to_string(time.minute) + " " + std::to_string(time.hour);
  if (word == "hour") {
    // An hourly schedule runs on the full hour, so a time of day with it is refused, not ignored.
    if (clause) return std::nullopt;
    return Schedule{"0 * * * *", "hour"};
  }
  if (word == "month") return Schedule{minuteHour + " 1 * *", "month" + at};
  const std::optional<std::string> dayOfWeek = dayOfWeekField(word);
  if (!dayOfWeek) return std::nullopt;
  return Schedule{minuteHour + " * * " + *dayOfWeek, word + at};
}

std::optional<base::WallTime> nextScheduled(std::string_view text, base::WallTime after) {
  const std::optional<Schedule> schedule = parseEvery(text);
  if (!schedule) return std::nullopt;
  const std::vector<std::string> fields = splitFields(schedule->cron);
  const int minute = toInt(fields[0]);
  const base::LocalTime now = base::toLocal(after);
  if (fields[1] == "*") {
    base::LocalTime candidate = now;
    candidate.minute = minute;
    candidate.second = 0;
    const base::WallTime at = base::fromLocal(candidate);
    // The result must lie strictly after `after`: from 10:25, or from 10:00 exactly, the candidate
    // 10:00 is not later and the answer is 11:00.
    if (at > after) return at;
    return at + std::chrono::hours(1);
  }
  const int hour = toInt(fields[1]);
  // Starts with today, whose time may still lie ahead. The longest wait is a month of 31 days,
  // which 40 tries cover.
  for (int i = 0; i < 40; ++i) {
    base::LocalTime candidate = now;
    candidate.day = now.day + i;
    candidate.hour = hour;
    candidate.minute = minute;
    candidate.second = 0;
    const base::WallTime at = base::fromLocal(candidate);
    // The day may have run past the month's end, e.g. 35, so the fit is tested on the date read
    // back from the time, not on the candidate.
    if (at > after && fits(fields, base::toLocal(at))) return at;
  }
  return std::nullopt;
}

std::string scheduleText(std::string_view text) {
  static const base::Regex pattern =
      base::Regex::fixed(R"(^(\w+)(?: at (\d\d:\d\d))?\z)", base::Regex::Mode::Ascii);
  const auto found = pattern.search(text);
  if (!found || !*found) return "Every " + std::string(text);
  const base::RegexMatch& match = **found;
  const std::string word(match.str(1));
  const std::string suffix = match.matched(2) ? " at " + std::string(match.str(2)) : "";
  if (word == "hour") return "Every hour";
  if (word == "month") return "On the 1st of every month" + suffix;
  if (word == "week") return "Every Monday" + suffix;
  if (word == "weekday") return "Every weekday" + suffix;
  if (word == "day") return "Every day" + suffix;
  return "Every " + titleCase(word) + suffix;
}

}  // namespace corvanta
