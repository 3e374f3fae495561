#pragma once
// The fuzzer's bytes as the text or byte views the readers take.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

// The part before the first line feed and the rest, for targets that take
// two inputs.
inline std::pair<std::string_view, std::string_view> splitAtLineFeed(std::string_view input) {
  const std::size_t cut = input.find('\n');
  if (cut == std::string_view::npos) return {input, {}};
  return {input.substr(0, cut), input.substr(cut + 1)};
}

}  // namespace fuzz
