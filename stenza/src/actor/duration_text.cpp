/*
 * Turns retry delays and similar durations between JSON or text and whole milliseconds.
 * readDuration takes a JSON number as milliseconds and hands strings to parseDurationText, which
 * accepts one number with one unit. Out-of-range numbers are clamped to the 64-bit limits instead
 * of wrapping, through saturate and integerValue.
 */
#include "stenza/duration_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "stenza/errors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

// As a double this literal rounds up to 2^63, the first value that no longer fits, so saturate
// must compare with >= before it casts.
constexpr double kInt64Max = 9223372036854775807.0;

std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kInt64Max) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kInt64Max) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<base::Duration> parseDurationText(std::string_view text) {
  // Four characters is the shortest form, as in PT1S. The number is what lies between "PT" and the
  // last character, so PT1.5S gives 1.5 and then 1500 ms, while PT1M30S fails because its number
  // part "1M30" is not all digits. Signs, "PT.5S" and "PT5.S" fail too.
  if (text.size() < 4 || text.substr(0, 2) != "PT") return std::nullopt;
  char unit = text.back();
  std::string_view number = text.substr(2, text.size() - 3);
  auto dot = number.find('.');
  bool wellFormed = dot == std::string_view::npos
                        ? allDigits(number)
                        : allDigits(number.substr(0, dot)) && allDigits(number.substr(dot + 1));
  if (!wellFormed) return std::nullopt;
  double factor = unit == 'S' ? 1000.0 : unit == 'M' ? 60000.0 : unit == 'H' ? 3600000.0 : 0.0;
  if (factor == 0.0) return std::nullopt;
  double value = std::strtod(std::string(number).c_str(), nullptr);
  return base::Duration(saturate(value * factor));
}

base::Duration readDuration(const base::Json& value) {
  if (value.is_number()) return base::Duration(integerValue(value));
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = parseDurationText(text)) return *parsed;
    throw FormatError("Duration \"" + text +
                      "\" is not a recognised ISO-8601 form (e.g. PT1S, PT30S, PT5M).");
  }
  throw FormatError("Duration must be an ISO-8601 string or millisecond number; got " +
                    valueText(value));
}

std::string durationText(base::Duration duration) {
  auto millis = duration.count();
  if (millis >= 1000) return "PT" + std::to_string(millis / 1000) + "S";
  if (millis >= 1) {
    std::string seconds = realText(static_cast<double>(millis) / 1000.0);
    return "PT" + seconds + "S";
  }
  return "PT0S";
}

std::int64_t integerValue(const base::Json& value) {
  // is_number_integer is also true for unsigned values, so they are excluded here and clamped
  // below. Callers check is_number first.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  return saturate(std::trunc(value.get<double>()));
}

}  // namespace stenza
