#pragma once
// Date-times as DATE_TIME reads and writes them: an instant in whole
// microseconds since the epoch, and whether it was given in UTC (with "Z" or
// an offset) or in the machine's local time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace stenza::detail {

struct DateTimeValue {
  std::int64_t micros = 0;
  bool isUtc = true;
};

// Reads ISO-8601: a date (with or without "-"), optionally "T" or a space and
// a time (with or without ":", a fraction of up to microseconds), optionally
// "Z" or an offset. nullopt when the text does not read.
std::optional<DateTimeValue> parseIsoDateTime(std::string_view text);

// "2024-03-10T12:00:00.000Z": UTC, three digits of milliseconds, three more
// when there are microseconds; the year in four digits, or a sign and six
// outside 0..9999. With `zone` false no "Z" is written, and `offsetMinutes`
// is added to the instant first.
std::string writeIsoDateTime(std::int64_t micros, bool zone = true, std::int64_t offsetMinutes = 0);

// A stored date-time member of a JSON object (a parked node's "until", a
// timer's "fireAt") as an absolute instant: a text without a zone is a local
// time of this machine. nullopt when the member is missing, not a text, or
// does not read.
std::optional<base::WallTime> storedTimeMember(const base::Json& object, const char* key);

// The largest instant a date-time may hold, in microseconds either side of
// the epoch (100,000,000 days).
inline constexpr std::int64_t kMaxDateTimeMicros = 8'640'000'000'000'000'000;

}  // namespace stenza::detail
