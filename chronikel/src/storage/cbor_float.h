#pragma once
// Half-precision conversions and shared constants for the CBOR codec.

#include <cstdint>
#include <optional>

namespace chronikel::detail {

// The byte that closes an item of indefinite length.
inline constexpr std::uint8_t kCborBreak = 0xff;

double halfToDouble(std::uint16_t half);
// The half-precision bits that hold the value exactly, or nullopt.
std::optional<std::uint16_t> exactHalf(double value);
// Whether single precision holds the value exactly.
bool fitsSingle(double value);

}  // namespace chronikel::detail
