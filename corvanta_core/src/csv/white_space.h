#pragma once
// Unicode white space on UTF-8 text, as cells are trimmed by the CSV reader.

#include <cstddef>
#include <string_view>

namespace corvanta::detail {

// Byte length of the white-space character at the start of the text, or 0.
std::size_t whiteSpaceLengthAt(std::string_view text);
// True when the text is empty or made of white space only.
bool isAllWhiteSpace(std::string_view text);
// The text without white space at either end.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace corvanta::detail
