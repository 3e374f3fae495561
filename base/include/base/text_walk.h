#pragma once
// Walking UTF-8 text one character at a time, Unicode white space (the
// White_Space property: ASCII blanks and controls \t to \r, NEL, no-break
// space, Ogham space mark, U+2000 to U+200A, the line and paragraph
// separators, narrow no-break space, medium mathematical space, ideographic
// space), and trimming. The application and kavrik trim and split with these
// alone, so that one set of characters counts as a blank everywhere.
//
// An invalid byte is a character of length 1 that is not valid, so walks
// always move on; invalid characters are never white space.
//
// Threading: pure functions, safe from any thread.

#include <cstddef>
#include <string_view>

namespace base {

struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The character that starts at byte `pos` (pos < text.size()).
Utf8Char utf8CharAt(std::string_view text, std::size_t pos);
// Start of the character that ends right before byte `end` (end > 0).
std::size_t utf8CharStartBefore(std::string_view text, std::size_t end);

bool isUnicodeSpace(char32_t codePoint);
// Byte length of the white-space character at the start of the text, or 0.
std::size_t unicodeSpaceLengthAt(std::string_view text);
// The text without Unicode white space at both ends, or at one.
std::string_view trimUnicodeSpace(std::string_view text);
std::string_view trimUnicodeSpaceStart(std::string_view text);
std::string_view trimUnicodeSpaceEnd(std::string_view text);
// True when the text is empty or white space only.
bool isAllUnicodeSpace(std::string_view text);

// The text without any of the bytes in `chars` at both ends: trimChars(word,
// "\"'") takes the quotes off a word.
std::string_view trimChars(std::string_view text, std::string_view chars);

}  // namespace base
