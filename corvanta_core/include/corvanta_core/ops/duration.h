#pragma once
// Durations of wait steps: "90 min", "2h", "3 days", "1 week".
//
// Threading: pure function, safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta {

// The longest wait a step may have: a hundred years of minutes.
inline constexpr std::int64_t kLongestWaitMinutes = std::int64_t{100} * 365 * 24 * 60;

// The minutes of a text "<whole number> <unit>" (m/min/minutes, h/hr/hours,
// d/days, w/wk/weeks; any case, blanks around and between allowed), or
// nothing when the text is no such duration, the number is 0, or the wait
// would be longer than kLongestWaitMinutes.
std::optional<std::int64_t> parseDuration(std::string_view text);

}  // namespace corvanta
