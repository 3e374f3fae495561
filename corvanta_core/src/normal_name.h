#pragma once
// Telling names in a text, for readers inside the target: the test behind
// normaliseName's shortcut, which keeps a name as a view when it needs no
// normalising, and the one scanner of the runs of name characters
// ([a-z0-9_]) that the outline reader finds names with.
//
// Threading: pure functions and constant tables.

#include "base/short_copy.h"
#include "corvanta_core/naming.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The number of bits set in a mask of places in a text. Such masks hold a
// few bits: one step each, and no call where the processor the build aims
// at lacks the instruction.
inline std::size_t bitCount(std::uint64_t mask) {
  std::size_t count = 0;
  for (; mask != 0; mask &= mask - 1) ++count;
  return count;
}

#if defined(__SSE2__)
// The bytes of `bytes` from `low` to `high` (low <= high). Each byte is
// shifted so that `low` becomes the least signed byte: the range is then
// the bytes below one bound, told by one comparison.
inline __m128i bytesWithin(__m128i bytes, char low, char high) {
  const auto lowByte = static_cast<unsigned char>(low);
  const auto width = static_cast<unsigned char>(high) - lowByte;
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - lowByte)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(width + 1 - 0x80)));
}

inline unsigned byteMask(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }

// The sixteen bytes of the text from `at` (before its end), those past the
// end read as zeros: never reads past the text. Near the end the rest is
// copied into a zero-filled block first.
inline __m128i sixteenBytesAt(std::string_view text, std::size_t at) {
  const char* const from = text.data() + at;
  const std::size_t left = text.size() - at;
  if (left >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  char tail[16] = {};
  base::copyShort(tail, from, left);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
}

// Sixteen bytes classified at once, one bit each (bit i for byte i): the
// name characters, and the underscores among them.
struct NameBytes {
  unsigned name;
  unsigned underscores;
};
inline NameBytes nameBytes(__m128i bytes) {
  const __m128i underscores = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
  const __m128i name = _mm_or_si128(
      _mm_or_si128(bytesWithin(bytes, 'a', 'z'), bytesWithin(bytes, '0', '9')), underscores);
  return {byteMask(name), byteMask(underscores)};
}
#endif

// The run of name characters at a place of a text, and whether it is a
// normal name as it stands (isNormalName of the run).
struct NameRun {
  std::size_t length = 0;
  bool normal = false;
};

#if defined(__SSE2__)
// The run of name characters at the start of sixteen classified bytes, when
// it ends inside them. Such a run is never too long, so that it is normal
// when it is not empty and no underscore of it stands first, last or
// beside another.
inline NameRun nameRunIn(NameBytes bytes) {
  static_assert(kMaxNameLength >= 16);
  const auto length = static_cast<unsigned>(__builtin_ctz(~bytes.name));
  const unsigned run = (1u << length) - 1;
  const unsigned underscores = bytes.underscores & run;
  const unsigned last = (run + 1) >> 1;
  const unsigned misplaced = underscores & (1u | last | (underscores >> 1));
  return {length, length != 0 && misplaced == 0};
}
#endif

// The run of [a-z0-9_] at `at` of a text with fewer than sixteen bytes
// from there on, or a run of sixteen characters or more: nameRunAt's rarer
// cases, out of line so that its usual one needs no room on the stack.
[[gnu::noinline]] inline NameRun nameRunNearEnd(std::string_view text, std::size_t at) {
  const char* const from = text.data() + at;
  const std::size_t left = text.size() - at;
#if defined(__SSE2__)
  if (left < 16) {
    const NameBytes bytes = nameBytes(sixteenBytesAt(text, at));
    if (bytes.name != 0xffffu) return nameRunIn(bytes);
  }
#endif
  // One character at a time. A run longer than the bits hold is no normal
  // name anyway.
  std::size_t length = 0;
  std::uint64_t underscores = 0;
  for (; length < left; ++length) {
    const std::uint8_t kind = nameByteKind(from[length]);
    if (kind == 0) break;
    if ((kind & kUnderscoreByte) != 0 && length < 64) underscores |= std::uint64_t{1} << length;
  }
  return {length, isNormalRun(length, underscores)};
}

// The run of [a-z0-9_] at `at` (empty when `at` is at or past the end).
// Never reads past the text's end.
inline NameRun nameRunAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
#if defined(__SSE2__)
  // Sixteen characters at once, as most names are shorter.
  if (text.size() - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (const NameBytes bytes = nameBytes(chunk); bytes.name != 0xffffu) return nameRunIn(bytes);
  }
#endif
  return nameRunNearEnd(text, at);
}

}  // namespace detail
}  // namespace corvanta
