/*
 * Steps through UTF-8 text by code points to find white space and trim it, with ICU asked only
 * about non-ASCII characters, and compares words without regard to ASCII case.
 */
#include "text_walk.h"

#include <unicode/utf8.h>

#include "base/icu_library.h"

namespace corvanta::detail {

// at must be less than the text's size. The macro moves index by at least one byte, even over an
// invalid one, so loops that add size come to an end.
CodePoint codePointAt(std::string_view text, std::size_t at) {
  int32_t index = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()),
          c);
  return CodePoint{c, static_cast<std::size_t>(index) - at};
}

bool isFormulaSpace(int codePoint) {
  // The ASCII white space of the Unicode property, without asking ICU.
  if (codePoint >= 0 && codePoint < 0x80) {
    return codePoint == ' ' || (codePoint >= '\t' && codePoint <= '\r');
  }
  return codePoint >= 0 && (codePoint == 0xFEFF || base::icu().isUWhiteSpace(codePoint) != 0);
}

std::string_view trimSpacesAround(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto c = codePointAt(text, begin);
    if (!isFormulaSpace(c.value)) break;
    begin += c.size;
  }
  // In " a b " begin is 1 and end moves to 2, then 4, which keeps the inner space. Text of only
  // white space gives an empty view.
  std::size_t end = begin;
  // Scan forward remembering the end of the last non-space code point.
  for (std::size_t at = begin; at < text.size();) {
    auto c = codePointAt(text, at);
    at += c.size;
    if (!isFormulaSpace(c.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

bool isWordText(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

}  // namespace corvanta::detail
