/*
 * Turns bytes of unknown encoding into UTF-8 text. Valid UTF-8 is taken as it is, then a
 * byte-order mark decides, then strict GBK is tried, and a single-byte decoding is the last
 * resort. The two decoders differ in that last step and in how they treat malformed text after a
 * mark.
 */
#include "kavrik_conversation/text/decode.h"

#include <cerrno>
#include <optional>

#include <base/text.h>
#include <unistd.h>

#include "text/encodings.h"

namespace kavrik {
namespace {

using detail::Utf16Order;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::optional<std::string> strict_utf8(std::string_view bytes) {
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// The decode a byte-order mark selects; the outer optional is empty when
// there is no mark, the inner one when the rest is malformed.
std::optional<std::optional<std::string>> decode_after_mark(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return strict_utf8(bytes.substr(kUtf8Mark.size()));
  // FF FE 41 00 is little-endian and decodes to "A". The mark itself is not part of the result.
  if (bytes.starts_with(kUtf16LeMark)) {
    return detail::decode_utf16_strict(bytes.substr(2), Utf16Order::little);
  }
  if (bytes.starts_with(kUtf16BeMark)) {
    return detail::decode_utf16_strict(bytes.substr(2), Utf16Order::big);
  }
  return std::nullopt;
}

}  // namespace

std::string decode_output_bytes(std::string_view bytes) {
  if (bytes.empty() || base::isValidUtf8(bytes)) return std::string(bytes);
  if (auto marked = decode_after_mark(bytes)) {
    if (*marked) return **marked;
    // A mark settles the encoding, so malformed text is repaired as UTF-8 instead of being tried
    // as GBK.
    return base::repairUtf8(bytes);
  }
  if (auto gbk = detail::decode_gbk_strict(bytes)) return *gbk;
  return detail::decode_windows_1252(bytes);
}

std::string decode_text_with_bom(std::string_view bytes) {
  if (base::isValidUtf8(bytes)) return std::string(bytes);
  auto marked = decode_after_mark(bytes);
  // GBK is tried only without a mark; malformed text after a mark goes straight to Latin-1.
  std::optional<std::string> text = marked ? *marked : detail::decode_gbk_strict(bytes);
  if (text) return *text;
  return detail::decode_latin1(bytes);
}

// Takes over `fd` and closes it. Decoding waits for all the bytes, because a character may be
// split between two reads. A read error ends the loop, and what arrived before it is still
// returned.
std::string read_output_text(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return decode_output_bytes(bytes);
}

}  // namespace kavrik
