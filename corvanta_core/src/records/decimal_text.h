#pragma once
// Numbers typed as text: whole numbers, decimal numbers with an optional
// exponent, and amounts turned into exact cents.
//
// Threading: pure functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta::detail {

// [+-]digits, when it fits 64 bits.
std::optional<std::int64_t> readWholeNumber(std::string_view text);
// [+-]digits[.digits] or [+-].digits, with an optional exponent, as a finite
// double.
std::optional<double> readDecimal(std::string_view text);
// The same form times 100, rounded with halves away from zero, counted
// exactly on the digits (0.285 gives 29); nothing when it does not fit.
std::optional<std::int64_t> readCents(std::string_view text);

}  // namespace corvanta::detail
