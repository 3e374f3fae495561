#pragma once
// Copies and comparisons of a few bytes without a call: readers that copy
// many short texts (names, notes' lines, the tail of a text read sixteen
// bytes at a time) and diffs that compare many short names would otherwise
// call memcpy or memcmp for each, with a size it must first sort out. A
// short copy or comparison is of two pieces of a fixed size, which may
// overlap.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

// Copies `size` bytes, at most 32, between places that do not overlap.
inline void copyShort(char* to, const char* from, std::size_t size) {
  if (size >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last.
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// Copies `size` bytes between places that do not overlap: a short piece by
// copyShort, a longer one by memcpy.
inline void copyBytes(char* to, const char* from, std::size_t size) {
  if (size <= 32) return copyShort(to, from, size);
  std::memcpy(to, from, size);
}

// Whether the `size` bytes, at most 16, at the two places are the same.
inline bool sameShort(const char* a, const char* b, std::size_t size) {
  auto differ = [&](auto width) {
    decltype(width) a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof a0);
    std::memcpy(&b0, b, sizeof b0);
    std::memcpy(&a1, a + size - sizeof a1, sizeof a1);
    std::memcpy(&b1, b + size - sizeof b1, sizeof b1);
    return ((a0 ^ b0) | (a1 ^ b1)) != 0;
  };
  if (size >= 8) return !differ(std::uint64_t{});
  if (size >= 4) return !differ(std::uint32_t{});
  // Up to three bytes: the first, the middle and the last.
  return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

// Whether the `size` bytes at the two places are the same: a short piece
// told by sameShort, a longer one by memcmp.
inline bool sameBytes(const char* a, const char* b, std::size_t size) {
  if (size <= 16) return sameShort(a, b, size);
  return std::memcmp(a, b, size) == 0;
}

// Whether the texts are the same, compared in line: most texts compared
// are short, empty or of different lengths, and need no call.
inline bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

}  // namespace base
