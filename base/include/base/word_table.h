#pragma once
// The one pair of lookups behind every table of stored words: a kind or
// status stored as a word is an enum whose known values index an array of
// their words, in enumerator order; the values after the last word stand
// for a text that names none.
//
// Threading: pure functions.

#include <array>
#include <cstddef>
#include <string_view>

namespace base {

// The word of a known value; "" for a value past the table.
template <typename E, std::size_t N>
constexpr std::string_view wordOf(const std::array<std::string_view, N>& words, E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? words[index] : std::string_view();
}

// The value whose word equals the text; `otherwise` for any other text.
template <typename E, std::size_t N>
constexpr E valueOfWord(const std::array<std::string_view, N>& words, std::string_view word,
                        E otherwise) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<E>(i);
  }
  return otherwise;
}

}  // namespace base
