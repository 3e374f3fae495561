#include "csv/white_space.h"

#include <array>

namespace corvanta::detail {
namespace {

// Characters that count as white space, besides the ASCII ones: NEL, no-break
// space, Ogham space mark, the U+2000 spaces, line and paragraph separators,
// narrow no-break space, medium mathematical space and ideographic space.
constexpr std::array<std::string_view, 19> kWide = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

}  // namespace

std::size_t whiteSpaceLengthAt(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front());
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  if (first < 0x80) return 0;
  for (const std::string_view wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

bool isAllWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = whiteSpaceLengthAt(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string_view trimWhiteSpace(std::string_view text) {
  while (const std::size_t length = whiteSpaceLengthAt(text)) text.remove_prefix(length);
  // Walk back over UTF-8 continuation bytes to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    if (whiteSpaceLengthAt(last) != last.size()) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace corvanta::detail
