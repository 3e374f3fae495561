// The JSON text writer behind dumpCompact and dumpPretty. It writes exactly
// what nlohmann's dump writes (no ASCII escaping, invalid UTF-8 replaced),
// but copies runs of plain string bytes whole instead of one at a time:
// conversations carry megabytes of text and base64 images, and the files
// and digests made of them are written on every turn.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.h"

namespace base::detail {
namespace {

// Length of the valid UTF-8 sequence starting at text[i] (i < size, byte
// >= 0x80), or 0 when it is not valid (overlong, surrogate, above U+10FFFF,
// cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const auto continuation = [&](std::size_t k) {
    return k < text.size() && (byte(k) & 0xC0) == 0x80;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return 4;
  }
  return 0;
}

constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// True when one of the 8 bytes is at or above 0x80, below 0x20, '"' or '\\':
// a byte that ends a run of plain ASCII.
bool hasSpecialByte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto hasZeroByte = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHigh) != 0; };
  const bool control = ((word - 0x20 * kOnes) & ~word & kHigh) != 0;
  return (word & kHigh) != 0 || control || hasZeroByte(word ^ ('"' * kOnes)) ||
         hasZeroByte(word ^ ('\\' * kOnes));
}

// Appends the quoted string; false (with `out` restored) when the text is
// not valid UTF-8, which the caller then hands to nlohmann's replacement.
bool appendQuoted(std::string& out, std::string_view text) {
  const std::size_t restore = out.size();
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!hasSpecialByte(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out.resize(restore);
        return false;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  out.append(text.substr(run));
  out += '"';
  return true;
}

void appendString(std::string& out, std::string_view text) {
  if (!appendQuoted(out, text))
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void write(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        appendString(out, it.key());
        out += indent >= 0 ? ": " : ":";
        write(out, it.value(), indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        write(out, element, indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// A lower bound of the text's size, so that the output grows once instead
// of being copied at every doubling.
std::size_t sizeHint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t size = 2;
      for (auto it = value.begin(); it != value.end(); ++it) {
        size += it.key().size() + 4 + sizeHint(it.value());
      }
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& element : value) size += 1 + sizeHint(element);
      return size;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    default:
      return 4;
  }
}

}  // namespace

std::string writeJson(const Json& value, int indent) {
  std::string out;
  out.reserve(sizeHint(value) + 64);
  write(out, value, indent, 0);
  return out;
}

}  // namespace base::detail

namespace base {

void appendJsonString(std::string& out, std::string_view text) { detail::appendString(out, text); }

}  // namespace base
