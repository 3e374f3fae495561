/*
 * Reads numbers from text strictly: the whole text must fit the form, and anything left over or
 * out of range gives an empty result. splitDecimal checks the decimal form for both readDecimal
 * and readCents. readDecimal then lets from_chars compute the double, while readCents shifts the
 * digits themselves, so no binary rounding enters an amount.
 */
#include "records/decimal_text.h"
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace corvanta::detail {
namespace {

// The parts of a decimal text: sign, all digits in order, where the point
// stood among them, and the exponent.
struct DecimalParts {
  bool negative = false;
  std::string digits;
  // "12.345" is held as digits "12345" with 3 here.
  int fractionDigits = 0;
  long exponent = 0;
};

// For example, "-12.50e1" gives negative, digits "1250", 2 fraction digits and exponent 1.
std::optional<DecimalParts> splitDecimal(std::string_view text) {
  DecimalParts parts;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) parts.negative = text[at++] == '-';
  std::size_t intDigits = 0;
  while (at < text.size() && base::isAsciiDigit(text[at])) parts.digits += text[at++], ++intDigits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && base::isAsciiDigit(text[at]))
      parts.digits += text[at++], ++parts.fractionDigits;
  }
  // One digit on either side of the point is enough: "5." and ".5" are accepted, "." and "-" are
  // not.
  if (parts.digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      negativeExponent = text[at++] == '-';
    const std::size_t start = at;
    while (at < text.size() && base::isAsciiDigit(text[at])) ++at;
    // An "e" with no digits after it makes the whole text invalid.
    if (at == start) return std::nullopt;
    // Past five digits the exponent only says "far too big" or "zero".
    const std::string_view exponentDigits =
        text.substr(start, std::min<std::size_t>(at - start, 5));
    std::from_chars(exponentDigits.data(), exponentDigits.data() + exponentDigits.size(),
                    parts.exponent);
    if (negativeExponent) parts.exponent = -parts.exponent;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<std::int64_t> readWholeNumber(std::string_view text) {
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> readDecimal(std::string_view text) {
  // from_chars alone would also accept "inf" and "nan". Success here also means that the text is
  // not empty, so front() can be read.
  if (!splitDecimal(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::int64_t> readCents(std::string_view text) {
  std::optional<DecimalParts> parts = splitDecimal(text);
  if (!parts) return std::nullopt;
  // value = digits x 10^shift once scaled by 100.
  const long shift = parts->exponent - parts->fractionDigits + 2;
  // Leading zeros go, so that the length of `digits` shows the size of the number. All zeros leave
  // it empty, which counts as 0.
  const std::size_t first = parts->digits.find_first_not_of('0');
  std::string digits = first == std::string::npos ? std::string() : parts->digits.substr(first);
  bool roundUp = false;
  if (shift < 0) {
    const auto dropped = static_cast<std::size_t>(-shift);
    // With more places dropped than there are digits, the value is below a tenth of a cent and
    // becomes 0. Equal counts go on to rounding: "0.005" drops its only digit, 5, and gives 1.
    if (dropped > digits.size()) {
      digits.clear();
    } else {
      // The first dropped digit decides. For "0.285" the digits are "285" and the shift is -1, so
      // "28" is kept, the 5 rounds up and the result is 29.
      roundUp = digits[digits.size() - dropped] >= '5';
      digits.resize(digits.size() - dropped);
    }
  } else if (!digits.empty()) {
    // The largest 64-bit value has 19 digits, so this cannot fit. Testing first also keeps a huge
    // exponent from appending a huge run of zeros.
    if (shift > 19) return std::nullopt;
    digits.append(static_cast<std::size_t>(shift), '0');
  }
  // Nineteen digits may still be too large; from_chars reports that below.
  if (digits.size() > 19) return std::nullopt;
  std::int64_t magnitude = 0;
  if (!digits.empty() &&
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc())
    return std::nullopt;
  if (roundUp) {
    if (magnitude == INT64_MAX) return std::nullopt;
    ++magnitude;
  }
  // The magnitude is at most INT64_MAX, so negating it cannot overflow.
  return parts->negative ? -magnitude : magnitude;
}

}  // namespace corvanta::detail
