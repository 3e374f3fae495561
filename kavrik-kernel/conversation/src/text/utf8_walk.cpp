/*
 * Passes character steps over UTF-8 text on to the base library, copying its result into this
 * namespace's own Utf8Char.
 */
#include "kavrik_conversation/text/utf8_walk.h"

#include <base/text_walk.h>

namespace kavrik::detail {

Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  const base::Utf8Char c = base::utf8CharAt(text, pos);
  return {c.codePoint, c.length, c.valid};
}

std::size_t utf8_char_start_before(std::string_view text, std::size_t end) {
  return base::utf8CharStartBefore(text, end);
}

}  // namespace kavrik::detail
