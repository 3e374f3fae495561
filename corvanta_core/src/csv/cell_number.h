#pragma once
// Numbers as spreadsheets write them: thousands separators, blanks, currency
// marks before or after, a minus before or after a leading currency mark, and
// accounting parentheses for negative amounts. The value is kept as its
// decimal digits so that whole numbers and cents come out exact; a text
// whose reading would change its value (a minus inside it, as in 2024-05-01
// or 5-3, or a comma after the last point, as in 1.234,50) is no number.
//
// Threading: pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace corvanta::detail {

class CellNumber {
 public:
  // Reads a cell; nothing when it is not a number.
  static std::optional<CellNumber> read(std::string_view text);

  bool isNegative() const { return _negative; }
  // Written without a point or exponent.
  bool writtenAsInteger() const { return _writtenAsInteger; }
  // The value as a real number.
  double real() const { return _real; }
  // The value when it has no fractional part and fits 64 bits.
  std::optional<std::int64_t> whole() const;
  // The value times 100, rounded to an integer with halves away from zero,
  // when that fits 64 bits.
  std::optional<std::int64_t> cents() const;
  // Digits after the point as written ("12.50" has 2).
  int decimals() const { return _decimals; }
  // An integer when written as one and it fits, else a real number.
  base::Json asWritten() const;

 private:
  CellNumber() = default;
  // The value times 10^shift, rounded to an integer with halves away from
  // zero, when that fits 64 bits.
  std::optional<std::int64_t> scaled(int shift) const;

  bool _negative = false;
  bool _writtenAsInteger = false;
  // |value| = _digits x 10^_exponent, _digits without leading zeros.
  std::string _digits;
  int _exponent = 0;
  int _decimals = 0;
  double _real = 0;
};

}  // namespace corvanta::detail
