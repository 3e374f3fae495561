/*
 * Turns JSON values into display text. valueText walks a value through shown, which leaves reals
 * to realText; that takes the shortest digits that read back as the same value and picks plain or
 * exponent notation by where the decimal point falls. The texts also serve as number literals in
 * expressions, so a finite real always shows a point or an exponent and is read back as a real.
 */
#include "stenza/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace stenza {
namespace {

// Shortest round-trip digits of a finite, non-zero, positive value and the
// decimal exponent n such that value = 0.d1d2... x 10^n.
void shortestDigits(double value, std::string& digits, int& n) {
  char buffer[64];
  // 1234.5 comes out as 1.2345e+03, which gives the digits 12345 and n = 4.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  auto ePos = text.find('e');
  std::string_view mantissa = text.substr(0, ePos);
  int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
  digits.clear();
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  n = exponent + 1;
}

std::string exponentForm(const std::string& digits, int n) {
  std::string out(1, digits[0]);
  if (digits.size() > 1) out += "." + digits.substr(1);
  int e = n - 1;
  out += e < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(e));
  return out;
}

}  // namespace

std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Zero is handled before the sign test, because -0.0 < 0 is false and shortestDigits needs a
  // non-zero value.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (value < 0) return "-" + realText(-value);
  std::string digits;
  int n = 0;
  shortestDigits(value, digits, n);
  int k = static_cast<int>(digits.size());
  // Whole values: 1500 has the digits 15 and n = 4, so two zeros and .0 are added.
  if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
  // The point falls inside the digits: 12345 with n = 4 gives 1234.5.
  if (0 < n && n <= 21) return digits.substr(0, n) + "." + digits.substr(n);
  // 0.00012 has the digits 12 and n = -3, so three zeros go in front. From n = -6 down the
  // exponent form takes over, as in 1e-7.
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  return exponentForm(digits, n);
}

namespace {

// Values nested deeper than this show as "..." so that no input can exhaust
// the stack.
constexpr int kMaxShownDepth = 64;

std::string shown(const base::Json& value, int depth);

}  // namespace

std::string valueText(const base::Json& value) { return shown(value, 0); }

namespace {

std::string shown(const base::Json& value, int depth) {
  // Scalars at this depth are still written in full, as they don't recurse.
  if (depth > kMaxShownDepth && (value.is_array() || value.is_object())) return "...";
  switch (value.type()) {
    case base::Json::value_t::string:
      // Strings go in without quotes, inside lists and objects too: a list of the text a and the
      // number 1 shows as [a, 1].
      return value.get<std::string>();
    case base::Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case base::Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case base::Json::value_t::number_float:
      return realText(value.get<double>());
    case base::Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case base::Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += shown(value[i], depth + 1);
      }
      return out + "]";
    }
    case base::Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += key + ": " + shown(member, depth + 1);
      }
      return out + "}";
    }
    default:
      return "null";
  }
}

}  // namespace

}  // namespace stenza
