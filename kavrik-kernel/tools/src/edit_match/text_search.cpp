#include "edit_match/text_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kavrik::detail {
namespace {

// How common each byte is in source code and prose, from 0 (rare) to 255:
// a guide for which byte of a needle to look for, nothing more.
constexpr std::array<std::uint8_t, 256> kByteCommonness = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) table[b] = b < 0x20 ? 20 : 90;
  auto set = [&table](std::string_view bytes, std::uint8_t rank) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] = rank;
  };
  set("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 110);
  set("SETARINOCLDMP", 130);
  set("3456789", 120);
  set("[]<>*#x+!&|\\\r", 110);
  set("{}:/'\"k012-;\t", 145);
  set("vbywg=,", 160);
  set("fmpuhdc()._", 175);
  set("l\n", 195);
  set("srnioa", 210);
  set("te", 235);
  set(" ", 255);
  set("jq$%?", 80);
  set("z@`~^", 60);
  return table;
}();

}  // namespace

NeedleFinder::NeedleFinder(std::string_view needle)
    : needle_(needle), skipping_(needle.begin(), needle.end()) {
  for (std::size_t i = 1; i < needle.size(); ++i) {
    if (kByteCommonness[static_cast<unsigned char>(needle[i])] <
        kByteCommonness[static_cast<unsigned char>(needle[rare_])]) {
      rare_ = i;
    }
  }
}

std::size_t NeedleFinder::find(std::string_view text, std::size_t from) {
  if (from > text.size() || text.size() - from < needle_.size()) return std::string_view::npos;
  if (!skip_) {
    const std::size_t found = find_by_rare_byte(text, from);
    if (!skip_) return found;
    from = found;
  }
  const auto at =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), skipping_);
  return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

// Answers the place to go on from, with `skip_` set, once the rare byte has
// stopped the search at more than one place in sixteen bytes.
std::size_t NeedleFinder::find_by_rare_byte(std::string_view text, std::size_t from) {
  const char rare = needle_[rare_];
  // Where the rare byte may stand: from + rare_ up to the last start.
  const char* const end = text.data() + (text.size() - needle_.size()) + rare_ + 1;
  for (const char* at = text.data() + from + rare_; at < end;) {
    const auto* hit =
        static_cast<const char*>(std::memchr(at, rare, static_cast<std::size_t>(end - at)));
    if (hit == nullptr) return std::string_view::npos;
    const auto start = static_cast<std::size_t>(hit - text.data()) - rare_;
    if (std::memcmp(text.data() + start, needle_.data(), needle_.size()) == 0) return start;
    passed_ += static_cast<std::size_t>(hit + 1 - at);
    at = hit + 1;
    if (++compared_ > 64 && compared_ * 16 > passed_) {
      skip_ = true;
      return start + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace kavrik::detail
