#pragma once
// Copies of a few bytes without a call: readers that copy many short texts
// (names, notes' lines, the tail of a text read sixteen bytes at a time)
// would otherwise call memcpy for each, with a size it must first sort out.
// A short copy is two pieces of a fixed size, which may overlap.

#include <cstddef>
#include <cstring>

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

}  // namespace base
