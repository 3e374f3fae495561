/*
 * Writes numbers and texts in a form that can stand inside a formula or SQL, spelling out
 * exponents so that a number is only a sign, digits and a point.
 */
#include "number_text.h"

#include <cmath>

#include <fmt/format.h>

namespace corvanta::detail {

std::string decimalText(double value) {
  if (!std::isfinite(value)) return "?";
  std::string shortest = fmt::format("{}", value);
  auto e = shortest.find('e');
  // fmt switches to an exponent for very large or small values. 1e+21 has digits "1" and pointAt 1
  // + 21 = 22, so 21 zeros follow; 1.5e-07 has digits "15" and pointAt 1 - 7 = -6, so six zeros go
  // in front and the result is 0.00000015.
  if (e != std::string::npos) {
    bool negative = shortest[0] == '-';
    std::string mantissa = shortest.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    int exponent = std::stoi(shortest.substr(e + 1));
    std::string digits;
    int pointAt = 1;
    for (char c : mantissa) {
      if (c == '.') continue;
      digits += c;
    }
    auto dot = mantissa.find('.');
    pointAt = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
    if (pointAt <= 0) {
      digits = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
      pointAt = 0;
    }
    if (pointAt >= static_cast<int>(digits.size()))
      digits += std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    std::string integral = pointAt == 0 ? "0" : digits.substr(0, static_cast<std::size_t>(pointAt));
    std::string fraction = digits.substr(static_cast<std::size_t>(pointAt));
    shortest = (negative ? "-" : "") + integral + (fraction.empty() ? "" : "." + fraction);
  }
  // Without a point the text would read back as an integer, since the parser tells the two apart
  // by the point alone.
  if (shortest.find('.') == std::string::npos) shortest += ".0";
  return shortest;
}

std::optional<std::string> numberText(const base::Json& value) {
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // Infinity and NaN have no literal: "?" in SQL would be a parameter.
  if (value.is_number() && std::isfinite(value.get<double>()))
    return decimalText(value.get<double>());
  return std::nullopt;
}

std::string quotedLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace corvanta::detail
