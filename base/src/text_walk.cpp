/*
 * Decodes UTF-8 by hand, one character at a time, and trims white space from views without
 * copying. The forward trim decodes at the front and drops the character's length; the backward
 * trim first finds where the last character starts, then decodes it there. Bytes that do not
 * decode count as text, so trimming stops at them.
 */
#include "base/text_walk.h"

namespace base {

// The caller keeps pos below text.size(), since the lead byte is read unchecked. For E3 80 80 the
// lead gives 3, and two six-bit steps make 0xC0, then 0x3000.
Utf8Char utf8CharAt(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t codePoint = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is refused.
  if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {};
  }
  return {codePoint, length, true};
}

// Needs end > 0. It goes back at most three bytes, the longest tail a character can have.
std::size_t utf8CharStartBefore(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  const std::size_t floor = end >= 4 ? end - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool isUnicodeSpace(char32_t c) {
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

std::size_t unicodeSpaceLengthAt(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Char c = utf8CharAt(text, 0);
  return c.valid && isUnicodeSpace(c.codePoint) ? c.length : 0;
}

std::string_view trimUnicodeSpaceStart(std::string_view text) {
  while (const std::size_t length = unicodeSpaceLengthAt(text)) text.remove_prefix(length);
  return text;
}

std::string_view trimUnicodeSpaceEnd(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = utf8CharStartBefore(text, end);
    const Utf8Char c = utf8CharAt(text, start);
    // The length test catches stray continuation bytes: in a space followed by 0x80, the space is
    // found but ends one byte short of end, so nothing is trimmed.
    if (!c.valid || start + c.length != end || !isUnicodeSpace(c.codePoint)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trimUnicodeSpace(std::string_view text) {
  return trimUnicodeSpaceEnd(trimUnicodeSpaceStart(text));
}

bool isAllUnicodeSpace(std::string_view text) { return trimUnicodeSpaceStart(text).empty(); }

std::string_view trimChars(std::string_view text, std::string_view chars) {
  const std::size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(chars) - begin + 1);
}

}  // namespace base
