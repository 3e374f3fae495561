#pragma once
// Splitting of comma-separated texts whose items may hold commas inside
// quotes or brackets, as in "a = 1, b = concat(x, 'y, z')".
//
// Threading: pure function, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The pieces between the commas that stand outside single or double quotes
// and outside round and square brackets; each piece trimmed, empty pieces
// left out. A quote runs to the next same quote character; brackets inside
// quotes do not count, and unbalanced closing brackets may take the depth
// below zero (no cut there).
std::vector<std::string> splitOutsideQuotes(std::string_view text);
// Calls `each` with the pieces of splitOutsideQuotes in order, as views into
// the text, without making the list.
template <typename Each>
void forEachOutsideQuotes(std::string_view text, const Each& each);

namespace detail {

// The piece without ASCII white space at its ends.
inline std::string_view trimmedPiece(std::string_view piece) {
  constexpr std::string_view kSpaces = " \t\n\r\f\v";
  const std::size_t begin = piece.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) return {};
  return piece.substr(begin, piece.find_last_not_of(kSpaces) - begin + 1);
}

}  // namespace detail

template <typename Each>
void forEachOutsideQuotes(std::string_view text, const Each& each) {
  auto put = [&](std::string_view piece) {
    const std::string_view clean = detail::trimmedPiece(piece);
    if (!clean.empty()) each(clean);
  };
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A quote runs to the next same quote character, or to the end.
      i = text.find(c, i + 1);
      if (i == std::string_view::npos) break;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      put(text.substr(start, i - start));
      start = i + 1;
    }
  }
  put(text.substr(start));
}

}  // namespace corvanta
