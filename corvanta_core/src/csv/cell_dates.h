#pragma once
// Dates and times as spreadsheets write them: ISO dates, ISO date-times with
// or without a zone, and day/month/year or month/day/year with "/" or ".".
// Every reading checks the calendar, so no stored date names a day that does
// not exist (2024-02-30).
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/csv/local_time_zone.h"

namespace corvanta::detail {

bool isCalendarDate(int year, int month, int day);

// Whether the text is YYYY-MM-DD and names a real day.
bool isIsoDate(std::string_view text);
// The text itself when it is YYYY-MM-DD and names a real day.
std::optional<std::string> readIsoDate(std::string_view text);

// A date-time in ISO form (a blank may stand for "T"; seconds, fraction and
// zone are optional; a plain YYYY-MM-DD is midnight) as UTC with
// milliseconds, "2024-05-01T08:30:00.000Z". Without a zone the time is read in
// the given zone. Nothing when the text is no such date-time.
std::optional<std::string> readIsoDateTime(std::string_view text, const LocalTimeZone& zone);
// The same reading as an instant with its milliseconds, unformatted: for
// callers that only ask whether a text is a date-time.
std::optional<base::WallTime> readIsoInstant(std::string_view text, const LocalTimeZone& zone);

// The three numbers of a day/month/year or month/day/year text.
struct SlashDate {
  int first = 0;
  int second = 0;
  int year = 0;
};
std::optional<SlashDate> matchSlash(std::string_view text);

// Month first when some value's second number is 13 or more and no value's
// first number is above 12 (04/13/2024); otherwise day first.
bool isMonthFirst(const std::vector<SlashDate>& dates);

// YYYY-MM-DD of a slash date in the given order, when it names a real day.
std::optional<std::string> slashToIso(const SlashDate& date, bool monthFirst);

}  // namespace corvanta::detail
