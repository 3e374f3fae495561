#pragma once
// Date patterns (Unicode LDML, English month and day names) through ICU.

#include <cstdint>
#include <string>
#include <string_view>

#include "stenza/errors.h"

namespace stenza::detail {

// Reads the whole text by the pattern, its fields taken as UTC; microseconds
// since the epoch. Throws FormatError when the pattern does not read it.
std::int64_t parseWithPattern(std::string_view text, std::string_view pattern);

// Writes the instant by the pattern, in UTC or in the machine's local time.
// Throws FormatError for a pattern ICU refuses.
std::string formatWithPattern(std::int64_t micros, std::string_view pattern, bool utc);

}  // namespace stenza::detail
