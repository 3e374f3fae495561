/*
 * Parses CBOR bytes in a single forward pass, either into a tree of items or straight into Values.
 * Both entry points create a Reader over the caller's bytes, read one item from the start and
 * insist that nothing follows it. The Reader's position is the state shared by its methods: each
 * consumes exactly what it decodes, so the order of calls is the order of the bytes. Malformed
 * input ends the parse with an exception, and no partial result is returned. The Reader does not
 * own the bytes, so they must outlive it.
 */
#include "chronikel/cbor_item.h"

#include <bit>
#include <cstring>

#include "base/text.h"
#include "chronikel/cbor_values.h"
#include "chronikel/exceptions.h"
#include "storage/cbor_float.h"

namespace chronikel {
namespace {

constexpr std::uint8_t kIndefinite = 31;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

  bool atEnd() const { return _pos == _bytes.size(); }

  CborItem item(int nesting) {
    // The top three bits give the major type and the low five the additional information. For
    // example 0x19 is major type 0 with information 25, so the number follows in two bytes.
    const std::uint8_t initial = byte();
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1f;
    switch (major) {
      case 0:
        return unsignedItem(argument(info));
      case 1:
        return negativeItem(argument(info));
      case 2:
        return CborItem::byteString(stringBytes<Bytes>(major, info));
      case 3:
        return textItem(info);
      case 4:
        // The level grows by one for each array, map or tag entered, and the callee checks it
        // before reading children. This bounds the recursion, and with it the stack that hostile
        // or damaged input can use.
        return arrayItem(info, nesting + 1);
      case 5:
        return mapItem(info, nesting + 1);
      case 6: {
        const std::uint64_t tag = argument(info);
        checkNesting(nesting + 1);
        return CborItem::tagged(tag, item(nesting + 1));
      }
      default:
        return simpleOrFloat(info);
    }
  }

  // The item's value, read straight into Values: the same as
  // CborValues::fromCbor(item(nesting)) without building the items of
  // lists, maps and texts first.
  Value value(int nesting) {
    const std::uint8_t initial = byte();
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1f;
    switch (major) {
      case 0:
        // An integer beyond the signed 64-bit range is refused here with InvalidArgumentError,
        // whereas item() keeps the full unsigned number.
        return CborValues::fromUnsigned(argument(info));
      case 1:
        return CborValues::fromNegative(argument(info));
      case 2:
        return stringBytes<Bytes>(major, info);
      case 3:
        return text(info);
      case 4:
        return listValue(info, nesting + 1);
      case 5:
        return mapValue(info, nesting + 1);
      case 6: {
        // Tags are rare; their rules live in one place, CborValues.
        const std::uint64_t tag = argument(info);
        checkNesting(nesting + 1);
        return CborValues::fromCbor(CborItem::tagged(tag, item(nesting + 1)));
      }
      default:
        return CborValues::fromCbor(simpleOrFloat(info));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw CborDecodeError("Malformed CBOR at byte " + std::to_string(_pos) + ": " + what);
  }

  std::uint8_t byte() {
    if (_pos >= _bytes.size()) fail("unexpected end of input");
    return _bytes[_pos++];
  }

  std::uint64_t bigEndian(int count) {
    // The position never passes the end, so the subtraction cannot wrap. Checking all bytes up
    // front also lets the loop index without further tests.
    if (_bytes.size() - _pos < static_cast<std::size_t>(count)) fail("unexpected end of input");
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | _bytes[_pos++];
    return value;
  }

  // Values below 24 are the number itself; 24 to 27 announce 1, 2, 4 or 8 following bytes. The
  // bytes 0x19 0x01 0xf4 thus give 500. Information 31 fails here, so callers that accept
  // indefinite lengths must test for it first.
  std::uint64_t argument(std::uint8_t info) {
    if (info < 24) return info;
    if (info == 24) return bigEndian(1);
    if (info == 25) return bigEndian(2);
    if (info == 26) return bigEndian(4);
    if (info == 27) return bigEndian(8);
    fail("reserved or unexpected additional information " + std::to_string(info));
  }

  void checkNesting(int nesting) const {
    if (nesting > kMaxDecodeNesting) {
      fail("nesting deeper than " + std::to_string(kMaxDecodeNesting));
    }
  }

  // Refuses counts that cannot fit in the rest of the input before anything
  // is allocated for them (each item takes at least one byte).
  std::size_t checkedCount(std::uint64_t count, std::uint64_t bytesPerItem) const {
    // Dividing what is left, rather than multiplying the count, avoids overflow with huge counts.
    // With 9 bytes left and 2 bytes per map entry, a count of 5 is refused because 9 / 2 is 4.
    // Passing the check also makes the narrowing to size_t lossless.
    const std::uint64_t left = _bytes.size() - _pos;
    if (count > left / bytesPerItem) fail("length " + std::to_string(count) + " exceeds the input");
    return static_cast<std::size_t>(count);
  }

  CborItem unsignedItem(std::uint64_t value) {
    CborItem item;
    item.kind = CborItem::Kind::Unsigned;
    item.number = value;
    return item;
  }

  CborItem negativeItem(std::uint64_t value) {
    CborItem item;
    item.kind = CborItem::Kind::Negative;
    item.number = value;
    return item;
  }

  template <typename Out>
  void appendChunk(Out& out, std::uint64_t length) {
    // The length is checked before the end pointer is formed, so the copied range stays inside the
    // input.
    const std::size_t size = checkedCount(length, 1);
    const auto* first = _bytes.data() + _pos;
    out.insert(out.end(), first, first + size);
    _pos += size;
  }

  // The bytes of a definite or indefinite-length string of the major type.
  template <typename Out>
  Out stringBytes(std::uint8_t major, std::uint8_t info) {
    Out out;
    if (info != kIndefinite) {
      appendChunk(out, argument(info));
      return out;
    }
    for (;;) {
      const std::uint8_t initial = byte();
      if (initial == detail::kCborBreak) return out;
      // Each chunk must have the string's own major type and a definite length, so chunks cannot
      // nest. An indefinite string whose first byte is the break yields an empty result.
      if ((initial >> 5) != major || (initial & 0x1f) == kIndefinite) {
        fail("bad chunk in an indefinite-length string");
      }
      appendChunk(out, argument(initial & 0x1f));
    }
  }

  std::string text(std::uint8_t info) {
    std::string out = stringBytes<std::string>(3, info);
    // Runs on the joined bytes after all chunks are read. Both decoding paths get their text
    // through here, so neither can return invalid UTF-8.
    if (!base::isValidUtf8(out)) fail("text string is not valid UTF-8");
    return out;
  }

  CborItem textItem(std::uint8_t info) { return CborItem::textString(text(info)); }

  Value listValue(std::uint8_t info, int nesting) {
    checkNesting(nesting);
    ValueList list;
    if (info != kIndefinite) {
      const std::size_t count = checkedCount(argument(info), 1);
      list.reserve(count);
      for (std::size_t i = 0; i < count; ++i) list.push_back(value(nesting));
      return list;
    }
    while (!takeBreak()) list.push_back(value(nesting));
    return list;
  }

  // Text keys are taken as they are; any other key becomes its text form.
  std::string key(int nesting) {
    // The first byte is only peeked at, so for a key that is not text it is still unread when
    // value() needs it. At the end of input value() is called as well and reports the missing
    // byte.
    if (_pos < _bytes.size() && (_bytes[_pos] >> 5) == 3) return text(_bytes[_pos++] & 0x1f);
    return value(nesting).toString();
  }

  void mapEntry(ValueMap& map, int nesting) {
    // The key needs a statement of its own: C++ does not fix the order in which arguments are
    // evaluated, and the key's bytes must be consumed before the value's.
    std::string name = key(nesting);
    map.append(std::move(name), value(nesting));
  }

  // The entries are read first and indexed together.
  Value mapValue(std::uint8_t info, int nesting) {
    checkNesting(nesting);
    ValueMap map;
    if (info != kIndefinite) {
      const std::size_t count = checkedCount(argument(info), 2);
      map.reserve(count);
      for (std::size_t i = 0; i < count; ++i) mapEntry(map, nesting);
    } else {
      while (!takeBreak()) mapEntry(map, nesting);
    }
    // Has to follow the last append, since the entries are added above without being indexed.
    map.indexAppended();
    return map;
  }

  CborItem arrayItem(std::uint8_t info, int nesting) {
    checkNesting(nesting);
    std::vector<CborItem> items;
    if (info != kIndefinite) {
      const std::size_t count = checkedCount(argument(info), 1);
      items.reserve(count);
      for (std::size_t i = 0; i < count; ++i) items.push_back(item(nesting));
      return CborItem::array(std::move(items));
    }
    while (!takeBreak()) items.push_back(item(nesting));
    return CborItem::array(std::move(items));
  }

  CborItem mapItem(std::uint8_t info, int nesting) {
    checkNesting(nesting);
    std::vector<CborItem> children;
    if (info != kIndefinite) {
      const std::size_t count = checkedCount(argument(info), 2);
      children.reserve(count * 2);
      // Keys and values go into one flat list in turn, hence twice the count. The check above
      // keeps the doubling from overflowing.
      for (std::size_t i = 0; i < count * 2; ++i) children.push_back(item(nesting));
      return CborItem::map(std::move(children));
    }
    // A break is looked for only in front of a key. One that stands where a value belongs reaches
    // item() and fails as an unexpected break, so the list always holds whole pairs.
    while (!takeBreak()) {
      children.push_back(item(nesting));
      children.push_back(item(nesting));
    }
    return CborItem::map(std::move(children));
  }

  // Consumes the byte only if it is the break; otherwise the next item can still be read from its
  // first byte. Running out of input is an error, because an open container must be closed.
  bool takeBreak() {
    if (_pos >= _bytes.size()) fail("unexpected end of input");
    if (_bytes[_pos] != detail::kCborBreak) return false;
    ++_pos;
    return true;
  }

  // Major type 7 uses its information for two things: 25, 26 and 27 select a float of 2, 4 or 8
  // bytes, and the rest are simple values. Widening to double is exact, so no precision is lost.
  CborItem simpleOrFloat(std::uint8_t info) {
    switch (info) {
      case 25:
        return CborItem::floatingPoint(
            detail::halfToDouble(static_cast<std::uint16_t>(bigEndian(2))));
      case 26:
        return CborItem::floatingPoint(
            std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(4))));
      case 27:
        return CborItem::floatingPoint(std::bit_cast<double>(bigEndian(8)));
      case 24: {
        const std::uint64_t value = bigEndian(1);
        // Values below 32 are not valid in the two-byte form, which leaves one encoding for each
        // simple value.
        if (value < 32) fail("simple value " + std::to_string(value) + " in two bytes");
        return CborItem::simple(value);
      }
      case kIndefinite:
        fail("unexpected break");
      default:
        if (info > 27) fail("reserved additional information " + std::to_string(info));
        return CborItem::simple(info);
    }
  }

  std::span<const std::uint8_t> _bytes;
  std::size_t _pos = 0;
};

}  // namespace

CborItem decodeCbor(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  CborItem item = reader.item(0);
  // A complete item followed by more bytes is an error too. Empty input fails earlier, on reading
  // the first byte.
  if (!reader.atEnd()) throw CborDecodeError("Malformed CBOR: trailing bytes after the item");
  return item;
}

Value CborValues::decodeValue(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Value value = reader.value(0);
  if (!reader.atEnd()) throw CborDecodeError("Malformed CBOR: trailing bytes after the item");
  return value;
}

}  // namespace chronikel
