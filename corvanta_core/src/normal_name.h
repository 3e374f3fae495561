#pragma once
// Telling names in a text, for readers inside the target: the test behind
// normaliseName's shortcut, which keeps a name as a view when it needs no
// normalising, and the one scanner of the runs of name characters
// ([a-z0-9_]) that the outline reader finds names with.
//
// Threading: pure functions and constant tables.

#include "corvanta_core/naming.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvanta {

// Whether normaliseName gives the text back unchanged because it is already
// in that form: lower-case letters and digits in runs joined by single
// underscores, at most 40 characters.
bool isNormalName(std::string_view text);

namespace detail {

// What each byte is to a name: bit kNameByte for a name character
// ([a-z0-9_]), and bit kUnderscoreByte as well for the underscore, so that
// the kinds of two neighbours share that bit only for "__".
inline constexpr std::uint8_t kNameByte = 1;
inline constexpr std::uint8_t kUnderscoreByte = 2;
inline constexpr std::array<std::uint8_t, 256> kNameByteKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = kNameByte;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = kNameByte;
  kinds['_'] = kNameByte | kUnderscoreByte;
  return kinds;
}();

inline std::uint8_t nameByteKind(char c) { return kNameByteKinds[static_cast<unsigned char>(c)]; }
inline bool isNameByte(char c) { return nameByteKind(c) != 0; }

// Whether a run of `length` name characters, with an underscore where a bit
// of `underscores` is set (bit i for character i, no bits past the run), is
// a normal name: not empty, not too long, no underscore at either end or
// doubled.
inline bool isNormalRun(std::size_t length, std::uint64_t underscores) {
  return length > 0 && length <= kMaxNameLength && (underscores & 1) == 0 &&
         (underscores >> (length - 1)) == 0 && (underscores & (underscores >> 1)) == 0;
}

// The run of name characters at a place of a text, and whether it is a
// normal name as it stands (isNormalName of the run).
struct NameRun {
  std::size_t length = 0;
  bool normal = false;
};

// The run of [a-z0-9_] at `at` (empty when `at` is at or past the end).
inline NameRun nameRunAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const char* const begin = text.data() + at;
  const char* const end = text.data() + text.size();
  const char* const stop = std::find_if_not(begin, end, isNameByte);
  const std::string_view run(begin, static_cast<std::size_t>(stop - begin));
  // Normal: not empty, not too long, no underscore at either end or doubled.
  const bool normal =
      !run.empty() && run.size() <= kMaxNameLength && run.front() != '_' && run.back() != '_' &&
      std::adjacent_find(run.begin(), run.end(),
                         [](char a, char b) { return a == '_' && b == '_'; }) == run.end();
  return {run.size(), normal};
}

}  // namespace detail
}  // namespace corvanta
