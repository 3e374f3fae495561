#pragma once
// Hints that memory is about to be read. A walk over records far larger
// than the caches, reached through pointers the processor cannot foresee,
// waits for each record in turn; asked for a little ahead, the next one is
// on its way while the current one is worked on. A hint changes nothing
// that the program computes.

#include <cstddef>

namespace base {

inline constexpr std::size_t kCacheLine = 64;

// Asks for the line holding `at` to be brought near the processor. On x86
// the instruction is written out: the compiler takes __builtin_prefetch for
// work without effect, and drops a finite loop of them together with the
// function that holds it once it is inlined.
inline void prefetchLine(const char* at) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*at));
#else
  __builtin_prefetch(at);
#endif
}

// Asks for the `size` bytes at `begin` to be brought near the processor.
inline void prefetchBytes(const void* begin, std::size_t size) {
  if (size == 0) return;
  const char* at = static_cast<const char*>(begin);
  for (std::size_t offset = 0; offset < size; offset += kCacheLine) prefetchLine(at + offset);
  // The last line, when the first was not at its start.
  prefetchLine(at + size - 1);
}

}  // namespace base
