#pragma once
// White space in the Unicode sense (the White_Space property), for the
// places where words of a command or a setting are split or trimmed: ASCII
// blanks alone would let U+00A0 or U+3000 glue two words together. The set
// and the UTF-8 walk are base's (base/text_walk.h), shared with the
// application.
//
// Threading: pure functions, safe from any thread.
#include <string_view>
#include <vector>

namespace kavrik {

bool is_unicode_space(char32_t code_point);

// Trims Unicode white space at both ends (or one end). Invalid UTF-8 bytes
// count as non-space.
std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);
std::string_view trim_space_end(std::string_view text);

// The words of the text, split at runs of Unicode white space; views into it.
std::vector<std::string_view> split_space(std::string_view text);

// True when the text holds only white space (or nothing).
bool is_blank(std::string_view text);

}  // namespace kavrik
