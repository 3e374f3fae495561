/*
 * Converts between bytes and spaced lower-case hex so that tests can compare encodings as readable
 * text.
 */
#pragma once
// Hex texts for byte-exact expectations: "a1 61 61 01".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chronikel::testing {

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

inline std::vector<std::uint8_t> fromHex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs. Other characters, capitals included, are
  // skipped, and an unpaired last digit is dropped: "a1 6" gives one byte.
  int high = -1;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
    high = -1;
  }
  return bytes;
}

}  // namespace chronikel::testing
