#include "base/text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/icu_library.h"

namespace base {

namespace {

// Decodes one code point at i; returns a negative value for an invalid sequence.
UChar32 next(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()),
          c);
  i = static_cast<std::size_t>(index);
  return c;
}

// The end of the run of ASCII bytes that starts at i, eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

struct CaseMapClose {
  void operator()(UCaseMap* map) const { icu().caseMapClose(map); }
};

using CaseFunction = decltype(IcuLibrary::caseMapUtf8ToLower);

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Upper or lower case of text outside ASCII; ICU is opened here, on first use.
std::string mapCase(std::string_view utf8, CaseFunction IcuLibrary::*pick) {
  std::string input = isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8);
  const IcuLibrary& library = icu();
  const CaseFunction function = library.*pick;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapClose> map(library.caseMapOpen("", 0, &status));
  if (U_FAILURE(status)) return input;
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t size = function(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                            static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(size), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(size));
    return out;
  }
  return input;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = asciiRunEnd(text, 0); i < text.size(); i = asciiRunEnd(text, i)) {
    if (next(text, i) < 0) return false;
  }
  return true;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Valid text is copied in runs, up to each invalid sequence.
  std::size_t copied = 0;
  for (std::size_t i = asciiRunEnd(text, 0); i < text.size(); i = asciiRunEnd(text, i)) {
    const std::size_t start = i;
    if (next(text, i) < 0) {
      out.append(text.substr(copied, start - copied));
      out += "\xEF\xBF\xBD";
      copied = i;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = next(utf8, i);
    units += (c > 0xFFFF) ? 2 : 1;
  }
  return units;
}

std::size_t byteOffsetOfUtf16Column(std::string_view utf8, std::size_t column) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size() && units < column) {
    UChar32 c = next(utf8, i);
    units += (c > 0xFFFF) ? 2 : 1;
  }
  return i;
}

std::size_t codePointCount(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Each ASCII byte is a code point of its own.
    const std::size_t end = asciiRunEnd(utf8, i);
    count += end - i;
    i = end;
    if (i == utf8.size()) break;
    next(utf8, i);
    ++count;
  }
  return count;
}

// ASCII text maps alone: the root locale's case of an ASCII letter is its
// ASCII case, and most text this sees is ASCII.
std::string toLower(std::string_view utf8) {
  if (isAscii(utf8)) return asciiLower(utf8);
  return mapCase(utf8, &IcuLibrary::caseMapUtf8ToLower);
}

std::string toUpper(std::string_view utf8) {
  if (isAscii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapCase(utf8, &IcuLibrary::caseMapUtf8ToUpper);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

}  // namespace base
