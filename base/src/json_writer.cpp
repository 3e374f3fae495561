// The JSON text writer behind dumpCompact, dumpPretty and the sink writers.
// It writes exactly what nlohmann's dump writes (no ASCII escaping, invalid
// UTF-8 replaced), but copies runs of plain string bytes whole instead of
// one at a time: conversations carry megabytes of text and base64 images,
// and the files and digests made of them are written on every turn.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_sink.h"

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

bool isPlainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Index of the first byte from `from` on that ends a run of plain ASCII, or
// the text's size. Base64 images and long texts are mostly such runs: they
// are tested a block at a time, each block by a loop without an early exit,
// which the compiler makes into a few wide instructions; the block where the
// run ends is then read byte by byte.
std::size_t plainRunEnd(std::string_view text, std::size_t from) {
  constexpr std::size_t kBlock = 32;
  std::size_t i = from;
  while (i + kBlock <= text.size()) {
    unsigned char special = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      special |= !isPlainByte(static_cast<unsigned char>(text[i + k]));
    }
    if (special != 0) break;
    i += kBlock;
  }
  while (i < text.size() && isPlainByte(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The escape of an ASCII byte that cannot stand in a JSON string as it is;
// `buffer` holds the \u00XX form of the other control characters.
std::string_view escapeOf(unsigned char c, std::array<char, 6>& buffer) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      buffer = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      return {buffer.data(), buffer.size()};
  }
}

// Writes the quoted string to `out`; false at the first byte that is not
// valid UTF-8, with part of the string already written.
template <class Out>
bool quoteInto(Out& out, std::string_view text) {
  out.put("\"");
  std::array<char, 6> buffer{};
  std::size_t run = 0;
  std::size_t i = plainRunEnd(text, 0);
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) return false;
      i = plainRunEnd(text, i + length);
      continue;
    }
    out.put(text.substr(run, i - run));
    out.put(escapeOf(c, buffer));
    run = i + 1;
    i = plainRunEnd(text, run);
  }
  out.put(text.substr(run));
  out.put("\"");
  return true;
}

// Output into one string; a string that is not valid UTF-8 is written with
// nlohmann's replacement.
class StringOut {
 public:
  explicit StringOut(std::string& text) : _text(text) {}
  void put(std::string_view piece) { _text.append(piece); }
  bool string(std::string_view value) {
    appendString(_text, value);
    return true;
  }

  static void appendString(std::string& text, std::string_view value) {
    const std::size_t restore = text.size();
    StringOut out(text);
    if (quoteInto(out, value)) return;
    text.resize(restore);
    text += Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }

 private:
  std::string& _text;
};

// Output handed to a sink piece by piece.
class SinkOut {
 public:
  explicit SinkOut(JsonSink& sink) : _sink(sink) {}
  void put(std::string_view piece) {
    if (!piece.empty()) _sink.write(piece);
  }
  bool string(std::string_view value) { return quoteInto(*this, value); }

 private:
  JsonSink& _sink;
};

template <class Out>
void newline(Out& out, int indent, int depth) {
  static constexpr std::string_view kSpaces = "                                ";
  out.put("\n");
  for (auto left = static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth); left > 0;) {
    const std::size_t now = std::min(left, kSpaces.size());
    out.put(kSpaces.substr(0, now));
    left -= now;
  }
}

template <class Out>
bool write(Out& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out.put("{}");
        return true;
      }
      out.put("{");
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.put(",");
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        if (!out.string(it.key())) return false;
        out.put(indent >= 0 ? ": " : ":");
        if (!write(out, it.value(), indent, depth + 1)) return false;
      }
      if (indent >= 0) newline(out, indent, depth);
      out.put("}");
      return true;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out.put("[]");
        return true;
      }
      out.put("[");
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.put(",");
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        if (!write(out, element, indent, depth + 1)) return false;
      }
      if (indent >= 0) newline(out, indent, depth);
      out.put("]");
      return true;
    }
    case Json::value_t::string:
      return out.string(value.get_ref<const std::string&>());
    default:
      out.put(value.dump(-1, ' ', false, Json::error_handler_t::replace));
      return true;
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
  std::string text;
  text.reserve(sizeHint(value) + 64);
  StringOut out(text);
  write(out, value, indent, 0);
  return text;
}

}  // namespace base::detail

namespace base {

void appendJsonString(std::string& out, std::string_view text) {
  detail::StringOut::appendString(out, text);
}

bool writeJsonString(JsonSink& sink, std::string_view text) {
  detail::SinkOut out(sink);
  return detail::quoteInto(out, text);
}

bool writeJsonCompact(JsonSink& sink, const Json& value) {
  detail::SinkOut out(sink);
  return detail::write(out, value, -1, 0);
}

}  // namespace base
