#pragma once
// Half-precision conversions for the CBOR codec.

#include <cstdint>
#include <optional>

namespace chronikel::detail {

double halfToDouble(std::uint16_t half);
// The half-precision bits that hold the value exactly, or nullopt.
std::optional<std::uint16_t> exactHalf(double value);
// Whether single precision holds the value exactly.
bool fitsSingle(double value);

}  // namespace chronikel::detail
