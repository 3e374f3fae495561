/*
 * Decodes one UTF-8 character at a position and finds where the character before a position
 * starts, so text can be walked both ways.
 */
#include "text/utf8_walk.h"

namespace kavrik::detail {

// pos must be inside text, as the lead byte is read unchecked.
Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: C3 A9 gives 3, then 0xE9.
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), surrogates and
  // values past U+10FFFF.
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length, true};
}

// end must be above zero. The step back covers at most four bytes, the longest character.
std::size_t utf8_char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  const std::size_t floor = end >= 4 ? end - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace kavrik::detail
