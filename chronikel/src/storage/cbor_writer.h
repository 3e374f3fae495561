#pragma once
// The byte writer of the CBOR encoder, shared by the encoding of items and
// the one-pass encoding of values: the encoding choices the journal file
// relies on are made here only.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "chronikel/cbor_item.h"
#include "chronikel/exceptions.h"
#include "storage/cbor_float.h"

namespace chronikel::detail {

// Lengths from here on are written indefinitely, closed by a break.
constexpr std::size_t kIndefiniteFrom = 256;

enum CborMajor : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,
};

class CborWriter {
 public:
  explicit CborWriter(Bytes& out) : _out(out) {}

  void head(std::uint8_t major, std::uint64_t argument) {
    const std::uint8_t top = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
      _out.push_back(static_cast<std::uint8_t>(top | argument));
    } else if (argument <= 0xff) {
      _out.push_back(top | 24);
      bigEndian(argument, 1);
    } else if (argument <= 0xffff) {
      _out.push_back(top | 25);
      bigEndian(argument, 2);
    } else if (argument <= 0xffffffffULL) {
      _out.push_back(top | 26);
      bigEndian(argument, 4);
    } else {
      _out.push_back(top | 27);
      bigEndian(argument, 8);
    }
  }

  void indefinite(std::uint8_t major) {
    _out.push_back(static_cast<std::uint8_t>(major << 5 | 31));
  }
  void breakByte() { _out.push_back(kCborBreak); }

  void raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    _out.insert(_out.end(), bytes, bytes + size);
  }

  void floating(double value) {
    if (auto half = exactHalf(value)) {
      _out.push_back(0xf9);
      bigEndian(*half, 2);
    } else if (fitsSingle(value)) {
      _out.push_back(0xfa);
      bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
    } else {
      _out.push_back(0xfb);
      bigEndian(std::bit_cast<std::uint64_t>(value), 8);
    }
  }

  void text(std::string_view value) {
    // The decoder refuses such text, so writing it would store bytes that
    // can never be read back.
    if (!base::isValidUtf8(value))
      throw InvalidArgumentError("CBOR text string is not valid UTF-8");
    head(kText, value.size());
    raw(value.data(), value.size());
  }

  void bytes(const Bytes& value) {
    head(kBytes, value.size());
    raw(value.data(), value.size());
  }

  void integer(std::int64_t value) {
    if (value >= 0) return head(kUnsigned, static_cast<std::uint64_t>(value));
    head(kNegative, static_cast<std::uint64_t>(-(value + 1)));
  }

  // The head of an array or map of `count` items (pairs for a map). With
  // kIndefiniteFrom items or more the head gives no length, and
  // closeContainer() ends the container with a break byte.
  void openContainer(std::uint8_t major, std::size_t count) {
    if (count >= kIndefiniteFrom) {
      indefinite(major);
    } else {
      head(major, count);
    }
  }
  void closeContainer(std::size_t count) {
    if (count >= kIndefiniteFrom) breakByte();
  }

  void item(const CborItem& item) {
    switch (item.kind) {
      case CborItem::Kind::Unsigned:
        return head(kUnsigned, item.number);
      case CborItem::Kind::Negative:
        return head(kNegative, item.number);
      case CborItem::Kind::Bytes:
        return bytes(item.bytes);
      case CborItem::Kind::Text:
        return text(item.text);
      case CborItem::Kind::Array:
        return container(kArray, item.children, item.children.size());
      case CborItem::Kind::Map:
        return container(kMap, item.children, item.children.size() / 2);
      case CborItem::Kind::Tag:
        head(kTag, item.number);
        for (const CborItem& child : item.children) this->item(child);
        return;
      case CborItem::Kind::Simple:
        return head(kSimple, item.number);
      case CborItem::Kind::Float:
        return floating(item.floating);
    }
  }

 private:
  void container(std::uint8_t major, const std::vector<CborItem>& children, std::size_t count) {
    openContainer(major, count);
    for (const CborItem& child : children) item(child);
    closeContainer(count);
  }

  void bigEndian(std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      _out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  Bytes& _out;
};

}  // namespace chronikel::detail
