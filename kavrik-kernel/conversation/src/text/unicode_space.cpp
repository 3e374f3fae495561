/*
 * Trims, tests and splits text by Unicode white space, leaving the definition of a space to the
 * base library. The trimmed and split results are views into the caller's text and must not
 * outlive it.
 */
#include "kavrik_conversation/text/unicode_space.h"

#include <base/text_walk.h>

namespace kavrik {

bool is_unicode_space(char32_t c) { return base::isUnicodeSpace(c); }

std::string_view trim_space_start(std::string_view text) {
  return base::trimUnicodeSpaceStart(text);
}

std::string_view trim_space_end(std::string_view text) { return base::trimUnicodeSpaceEnd(text); }

std::string_view trim_space(std::string_view text) { return base::trimUnicodeSpace(text); }

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const base::Utf8Char ch = base::utf8CharAt(text, pos);
    // A byte that isn't valid UTF-8 counts as part of a word, so broken text is kept, not split
    // on.
    const bool space = ch.valid && base::isUnicodeSpace(ch.codePoint);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += ch.length;
  }
  // A word that reaches the end has no space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool is_blank(std::string_view text) { return base::isAllUnicodeSpace(text); }

}  // namespace kavrik
