/*
 * Finds and strips Unicode white space in UTF-8 text. The trimming and splitting functions step
 * through whole characters with the utf8_walk helpers and ask is_unicode_space about each one.
 * Malformed bytes count as non-space, so they are kept. Results are views into the caller's text
 * and must not outlive it.
 */
#include "kavrik_kernel/text/unicode_space.h"

#include "text/utf8_walk.h"

namespace kavrik {

bool is_unicode_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const detail::Utf8Char ch = detail::utf8_char_at(text, pos);
    if (!ch.valid || !is_unicode_space(ch.code_point)) break;
    pos += ch.length;
  }
  return text.substr(pos);
}

std::string_view trim_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = detail::utf8_char_start_before(text, end);
    const detail::Utf8Char ch = detail::utf8_char_at(text, start);
    // The length check keeps stray bytes: for a space followed by a lone 0x80, the walk back lands
    // on the space, whose length 1 does not reach the end, so nothing is cut.
    if (!ch.valid || start + ch.length != end || !is_unicode_space(ch.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_space(std::string_view text) {
  return trim_space_end(trim_space_start(text));
}

// Runs of space give no empty words, and blank text gives an empty list.
std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const detail::Utf8Char ch = detail::utf8_char_at(text, pos);
    const bool space = ch.valid && is_unicode_space(ch.code_point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    // Malformed input must also report a length above zero, or this loop would not advance.
    pos += ch.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

}  // namespace kavrik
