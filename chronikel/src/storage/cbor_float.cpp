/*
 * Converts between double and half precision by scaling with powers of two, and tests whether a
 * shorter float would lose anything. CborWriter tries half first, then single, so these tests
 * decide how many bytes a number takes.
 */
#include "storage/cbor_float.h"

#include <bit>
#include <cmath>

namespace chronikel::detail {

double halfToDouble(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1f;
  const int mantissa = half & 0x3ff;
  double value = 0;
  if (exponent == 0) {
    // Exponent 0 marks zero and the subnormals, which lack the implicit leading bit added below.
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    // For 0x3c00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return (half & 0x8000) ? -value : value;
}

std::optional<std::uint16_t> exactHalf(double value) {
  // Every NaN becomes this one pattern, so its sign and payload are not kept.
  if (std::isnan(value)) return std::uint16_t{0x7e00};
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return static_cast<std::uint16_t>(sign | 0x7c00);
  if (magnitude == 0) return sign;
  int exponent = 0;
  // magnitude = fraction * 2^exponent with fraction in [0.5, 1).
  const double fraction = std::frexp(magnitude, &exponent);
  // Normal halves hold 2^-14 <= x < 2^16 with 11 significant bits.
  if (exponent >= -13 && exponent <= 16) {
    // For 1.5 the fraction is 0.75 and the exponent 1: the scaled value is 1536, the exponent
    // field 15 and the mantissa 512, which makes 0x3e00.
    const double scaled = std::ldexp(fraction, 11);
    if (scaled != std::floor(scaled)) return std::nullopt;
    const auto significand = static_cast<std::uint16_t>(scaled);
    return static_cast<std::uint16_t>(sign | ((exponent + 14) << 10) | (significand - 1024));
  }
  // Subnormal halves are multiples of 2^-24 below 2^-14.
  if (exponent < -13) {
    const double scaled = std::ldexp(magnitude, 24);
    if (scaled != std::floor(scaled) || scaled < 1 || scaled > 1023) return std::nullopt;
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(scaled));
  }
  return std::nullopt;
}

bool fitsSingle(double value) {
  if (std::isnan(value)) return true;
  const double magnitude = std::fabs(value);
  // Must precede the cast, because converting a finite double outside the range of float is
  // undefined behaviour.
  if (magnitude > 3.4028234663852886e+38 && !std::isinf(magnitude)) return false;
  return static_cast<double>(static_cast<float>(value)) == value;
}

}  // namespace chronikel::detail
