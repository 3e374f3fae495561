#pragma once
// UTF-8 helpers: validation, repair, UTF-16 column counting, Unicode
// lower-casing.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool isValidUtf8(std::string_view text);
// Replaces each invalid byte sequence with U+FFFD.
std::string repairUtf8(std::string_view text);
// Length in UTF-16 code units (editors count columns this way).
std::size_t utf16Length(std::string_view utf8);
// Byte offset in utf8 of the given UTF-16 column (clamped to the end).
std::size_t byteOffsetOfUtf16Column(std::string_view utf8, std::size_t column);
// Number of Unicode code points.
std::size_t codePointCount(std::string_view utf8);
// Unicode lower / upper case (ICU, root locale). Invalid input is repaired first.
std::string toLower(std::string_view utf8);
std::string toUpper(std::string_view utf8);
// Whether c is one of the ASCII digits 0 to 9.
inline constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);
std::string_view trim(std::string_view text);  // ASCII white space

}  // namespace base
