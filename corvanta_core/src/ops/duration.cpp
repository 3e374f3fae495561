/*
 * Turns a short text such as "3 weeks" into a number of minutes, here 3 * 10080 = 30240.
 * parseDuration splits the text into leading digits and a unit word and looks the word up in a
 * table of units. What it cannot read, or what is longer than kLongestWaitMinutes, gives nullopt.
 */
#include "corvanta_core/ops/duration.h"

#include <string>

#include "base/text.h"

namespace corvanta {
namespace {

struct DurationUnit {
  std::int64_t minutes;
  std::initializer_list<std::string_view> words;
};

const DurationUnit kDurationUnits[] = {
    {1, {"m", "min", "mins", "minute", "minutes"}},
    {60, {"h", "hr", "hrs", "hour", "hours"}},
    {1440, {"d", "day", "days"}},
    {10080, {"w", "wk", "week", "weeks"}},
};

// More digits than this cannot be a wait within the bound.
constexpr std::size_t kMostDigits = 9;

bool isDurationBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<std::int64_t> parseDuration(std::string_view text) {
  const std::string lower = base::asciiLower(base::trim(text));
  std::size_t at = 0;
  while (at < lower.size() && lower[at] >= '0' && lower[at] <= '9') ++at;
  const std::string digits = lower.substr(0, at);
  while (at < lower.size() && isDurationBlank(lower[at])) ++at;
  const std::string unit = lower.substr(at);
  if (digits.empty() || unit.empty()) return std::nullopt;
  for (char c : unit) {
    if (c < 'a' || c > 'z') return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of('0');
  // Leading zeros do not count as digits, and a number of zeros only, as in "0h", is refused. With
  // at most nine digits left, stoll cannot overflow.
  if (first == std::string::npos || digits.size() - first > kMostDigits) return std::nullopt;
  const std::int64_t number = std::stoll(digits.substr(first));
  for (const DurationUnit& row : kDurationUnits) {
    for (std::string_view word : row.words) {
      if (word != unit) continue;
      // Dividing the bound tests the product before it is formed.
      if (number > kLongestWaitMinutes / row.minutes) return std::nullopt;
      return number * row.minutes;
    }
  }
  return std::nullopt;
}

}  // namespace corvanta
