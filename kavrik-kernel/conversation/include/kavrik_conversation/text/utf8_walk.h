#pragma once
// Walking UTF-8 one character at a time, in kavrik's names over base's one
// decoder (base/text_walk.h). An invalid byte is a "character" of length 1
// with valid == false, so walks always make progress.
#include <cstddef>
#include <string_view>

namespace kavrik::detail {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

Utf8Char utf8_char_at(std::string_view text, std::size_t pos);

// Start of the character that ends right before `end` (end > 0).
std::size_t utf8_char_start_before(std::string_view text, std::size_t end);

// Whether c is a continuation byte (10xxxxxx) of a multi-byte character.
inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace kavrik::detail
