#pragma once
// Code-point steps over UTF-8 formula text.

#include <cstddef>
#include <string_view>

namespace corvanta::detail {

// The code point at `at` and its length in bytes; an invalid byte counts as
// one code point of its own (value -1).
struct CodePoint {
  int value;
  std::size_t size;
};
CodePoint codePointAt(std::string_view text, std::size_t at);

// White space as trimming sees it: Unicode white space and the byte-order mark.
bool isFormulaSpace(int codePoint);

std::string_view trimSpacesAround(std::string_view text);

// The text without the white space at its ends.
inline std::string_view trimSpaces(std::string_view text) {
  // A text that starts and ends with a visible ASCII character, as most do,
  // has nothing to trim.
  auto visible = [](char c) { return c > ' ' && c < '\x7f'; };
  if (!text.empty() && visible(text.front()) && visible(text.back())) return text;
  return trimSpacesAround(text);
}

// Whether an identifier is the (lower-case) word, in any case.
bool isWordText(std::string_view text, std::string_view word);

}  // namespace corvanta::detail
