#include "chronikel/cbor_item.h"

#include <bit>
#include <cstring>

#include "base/text.h"
#include "chronikel/exceptions.h"
#include "storage/cbor_float.h"

namespace chronikel {
namespace {

// Lengths from here on are written indefinitely, closed by a break.
constexpr std::size_t kIndefiniteFrom = 256;

enum Major : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,
};

class Writer {
 public:
  explicit Writer(Bytes& out) : _out(out) {}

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
  void breakByte() { _out.push_back(detail::kCborBreak); }

  void raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    _out.insert(_out.end(), bytes, bytes + size);
  }

  void floating(double value) {
    if (auto half = detail::exactHalf(value)) {
      _out.push_back(0xf9);
      bigEndian(*half, 2);
    } else if (detail::fitsSingle(value)) {
      _out.push_back(0xfa);
      bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
    } else {
      _out.push_back(0xfb);
      bigEndian(std::bit_cast<std::uint64_t>(value), 8);
    }
  }

  void item(const CborItem& item) {
    switch (item.kind) {
      case CborItem::Kind::Unsigned:
        return head(kUnsigned, item.number);
      case CborItem::Kind::Negative:
        return head(kNegative, item.number);
      case CborItem::Kind::Bytes:
        head(kBytes, item.bytes.size());
        return raw(item.bytes.data(), item.bytes.size());
      case CborItem::Kind::Text:
        // The decoder refuses such text, so writing it would store bytes
        // that can never be read back.
        if (!base::isValidUtf8(item.text)) {
          throw InvalidArgumentError("CBOR text string is not valid UTF-8");
        }
        head(kText, item.text.size());
        return raw(item.text.data(), item.text.size());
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
    const bool open = count >= kIndefiniteFrom;
    if (open) {
      indefinite(major);
    } else {
      head(major, count);
    }
    for (const CborItem& child : children) item(child);
    if (open) breakByte();
  }

  void bigEndian(std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      _out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  Bytes& _out;
};

}  // namespace

Bytes encodeCbor(const CborItem& item) {
  Bytes out;
  out.reserve(128);
  Writer(out).item(item);
  return out;
}

}  // namespace chronikel
