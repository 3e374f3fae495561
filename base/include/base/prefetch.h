#pragma once
// Hints that memory is about to be read. A walk over records far larger
// than the caches, reached through pointers the processor cannot foresee,
// waits for each record in turn; asked for a little ahead, the next one is
// on its way while the current one is worked on. A hint changes nothing
// that the program computes.

#include <cstddef>

namespace base {

inline constexpr std::size_t kCacheLine = 64;

// Asks for the `size` bytes at `begin` to be brought near the processor.
inline void prefetchBytes(const void* begin, std::size_t size) {
  if (size == 0) return;
  const char* at = static_cast<const char*>(begin);
  const char* last = at + size - 1;
  for (; at <= last; at += kCacheLine) __builtin_prefetch(at);
  // The last line, when the first was not at its start.
  __builtin_prefetch(last);
}

}  // namespace base
