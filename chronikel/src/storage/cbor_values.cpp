/*
 * Maps Values to CBOR and back. Encoding has two routes, through items with toCbor() or directly
 * to bytes with encodeMap() and writeValue(), and they must make the same choices or one Value
 * would have two encodings. Decoding consumes an item tree, moving text and bytes out of it. Since
 * Value integers are signed 64-bit, the range checks sit here and are also used by the direct
 * decoder. Some CBOR forms have no counterpart in Value and are reduced to text or to their inner
 * value.
 */
#include "chronikel/cbor_values.h"

#include "chronikel/exceptions.h"
#include "chronikel/limits.h"
#include "storage/cbor_writer.h"

#include <limits>

namespace chronikel::CborValues {
namespace {

constexpr std::uint64_t kDateTimeTag = 0;
constexpr std::uint64_t kPositiveBignumTag = 2;
constexpr std::uint64_t kNegativeBignumTag = 3;
constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void outOfRange() {
  throw InvalidArgumentError("CBOR integer outside the signed 64-bit range");
}

void checkDepth(int depth) {
  // The limit itself is still allowed. A structure that contained itself would otherwise recurse
  // until the stack ran out.
  if (depth > kMaxEncodeDepth) {
    throw InvalidStateError("CBOR serialization exceeded maximum depth of " +
                            std::to_string(kMaxEncodeDepth) + ". Possible circular reference.");
  }
}

std::uint64_t bignumMagnitude(const Bytes& bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) {
    // If any of the top eight bits is set, the next shift would push them out. Leading zero bytes
    // pass, so the limit is on the size of the number and not on the count of bytes. An empty
    // string gives 0.
    if (value >> 56) outOfRange();
    value = (value << 8) | byte;
  }
  return value;
}

Value fromTag(CborItem&& item) {
  CborItem& inner = item.children.front();
  if (inner.kind == CborItem::Kind::Text) {
    if (item.number == kDateTimeTag) {
      // Text that does not parse as a date is kept as text, so a bad date does not make the whole
      // document unreadable.
      if (auto parsed = DateTime::parseIso(inner.text)) return *parsed;
    }
    return std::move(inner.text);
  }
  if (inner.kind == CborItem::Kind::Bytes && item.number == kPositiveBignumTag) {
    return fromUnsigned(bignumMagnitude(inner.bytes));
  }
  if (inner.kind == CborItem::Kind::Bytes && item.number == kNegativeBignumTag) {
    // Negative big numbers use the same -1 - n rule as plain ones: the bytes 0x01 0x00 are 256 and
    // give -257.
    return fromNegative(bignumMagnitude(inner.bytes));
  }
  // Any other tag is dropped and its content converted as if it had stood alone, so encoding the
  // result again does not restore the tag.
  return fromCbor(std::move(inner));
}

Value fromSimple(const CborItem& item) {
  switch (item.number) {
    case CborItem::kNull:
      return Value();
    case CborItem::kFalse:
      return false;
    case CborItem::kTrue:
      return true;
    case CborItem::kUndefined:
      return "undefined";
    default:
      // Other simple values survive only as text: 99 becomes simple(99) and would be encoded as a
      // text string from then on.
      return "simple(" + std::to_string(item.number) + ")";
  }
}

// Text keys are taken as they are; any other key becomes its text form.
std::string keyText(CborItem&& key) {
  if (key.kind == CborItem::Kind::Text) return std::move(key.text);
  return fromCbor(std::move(key)).toString();
}

Value fromMap(CborItem&& item) {
  ValueMap map;
  map.reserve(item.children.size() / 2);
  // Children are taken in pairs. A last key without a value would be skipped rather than read past
  // the end.
  for (std::size_t i = 0; i + 1 < item.children.size(); i += 2) {
    std::string key = keyText(std::move(item.children[i]));
    map.set(std::move(key), fromCbor(std::move(item.children[i + 1])));
  }
  return map;
}

// Writes what encodeCbor(toCbor(value, depth)) writes, without building the
// items.
void writeValue(detail::CborWriter& out, const Value& value, int depth) {
  checkDepth(depth);
  switch (value.kind()) {
    case ValueKind::Null:
      return out.head(detail::kSimple, CborItem::kNull);
    case ValueKind::Text:
      return out.text(value.asText());
    case ValueKind::Int:
      return out.integer(value.asInt());
    case ValueKind::Double:
      return out.floating(value.asDouble());
    case ValueKind::Bool:
      return out.head(detail::kSimple, value.asBool() ? CborItem::kTrue : CborItem::kFalse);
    case ValueKind::DateTime:
      // A tag head has no closing byte. It applies to the next item written, so the text must
      // follow it directly.
      out.head(detail::kTag, kDateTimeTag);
      return out.text(value.asDateTime().toIso());
    case ValueKind::Bytes:
      return out.bytes(value.asBytes());
    case ValueKind::List: {
      const ValueList& list = value.asList();
      // Opening and closing must get the same count, because each decides from it whether the
      // container is indefinite. From 256 items on, a missing break would leave the container
      // open.
      out.openContainer(detail::kArray, list.size());
      for (const Value& item : list) writeValue(out, item, depth + 1);
      return out.closeContainer(list.size());
    }
    case ValueKind::Map: {
      const ValueMap& map = value.asMap();
      out.openContainer(detail::kMap, map.size());
      for (const auto& [key, item] : map) {
        // Checked before the key is written, so that beyond the limit the depth error is raised
        // first, even if the key is not valid UTF-8 and would throw too.
        checkDepth(depth + 1);
        out.text(key);
        writeValue(out, item, depth + 1);
      }
      return out.closeContainer(map.size());
    }
  }
  // Ensures that a kind without a case still writes one item. Writing nothing would leave the
  // enclosing container with fewer items than its head announced.
  out.head(detail::kSimple, CborItem::kNull);
}

}  // namespace

std::int64_t fromUnsigned(std::uint64_t value) {
  // The test has to come before the cast, which would turn larger numbers into negative ones.
  if (value > kInt64Max) outOfRange();
  return static_cast<std::int64_t>(value);
}

std::int64_t fromNegative(std::uint64_t argument) {
  if (argument > kInt64Max) outOfRange();
  // The largest accepted argument, 2^63 - 1, gives exactly -2^63, the smallest signed value, so
  // the subtraction cannot overflow.
  return -1 - static_cast<std::int64_t>(argument);
}

CborItem toCbor(const Value& value, int depth) {
  checkDepth(depth);
  switch (value.kind()) {
    case ValueKind::Null:
      return CborItem::null();
    case ValueKind::Text:
      return CborItem::textString(value.asText());
    case ValueKind::Int:
      return CborItem::integer(value.asInt());
    case ValueKind::Double:
      return CborItem::floatingPoint(value.asDouble());
    case ValueKind::Bool:
      return CborItem::boolean(value.asBool());
    case ValueKind::DateTime:
      // The tag is what lets fromTag() tell a date from ordinary text when reading back.
      return CborItem::tagged(kDateTimeTag, CborItem::textString(value.asDateTime().toIso()));
    case ValueKind::Bytes:
      return CborItem::byteString(value.asBytes());
    case ValueKind::List: {
      std::vector<CborItem> items;
      items.reserve(value.asList().size());
      for (const Value& item : value.asList()) items.push_back(toCbor(item, depth + 1));
      return CborItem::array(std::move(items));
    }
    case ValueKind::Map: {
      std::vector<CborItem> children;
      // A map item holds keys and values in one flat list, so each entry needs two places.
      children.reserve(value.asMap().size() * 2);
      for (const auto& [key, item] : value.asMap()) {
        checkDepth(depth + 1);
        children.push_back(CborItem::textString(key));
        children.push_back(toCbor(item, depth + 1));
      }
      return CborItem::map(std::move(children));
    }
  }
  return CborItem::null();
}

Bytes encodeMap(const ValueMap& map) {
  Bytes out;
  out.reserve(256);
  detail::CborWriter writer(out);
  writer.openContainer(detail::kMap, map.size());
  for (const auto& [key, value] : map) {
    writer.text(key);
    // The depth starts at 0 for the values, so the outermost map does not count towards the limit.
    // Nested maps and lists do.
    writeValue(writer, value, 0);
  }
  writer.closeContainer(map.size());
  return out;
}

// Copies the whole tree so that the overload below can move from the copy and the caller's item
// stays intact. Pass an rvalue where the item is no longer needed.
Value fromCbor(const CborItem& item) { return fromCbor(CborItem(item)); }

Value fromCbor(CborItem&& item) {
  switch (item.kind) {
    case CborItem::Kind::Unsigned:
      return fromUnsigned(item.number);
    case CborItem::Kind::Negative:
      return fromNegative(item.number);
    case CborItem::Kind::Float:
      return item.floating;
    case CborItem::Kind::Text:
      // Moving leaves the item hollowed out, so it must not be converted a second time.
      return std::move(item.text);
    case CborItem::Kind::Bytes:
      return std::move(item.bytes);
    case CborItem::Kind::Tag:
      // The cast moves nothing yet; it only hands the same item on, and the helper takes what it
      // needs from its children.
      return fromTag(std::move(item));
    case CborItem::Kind::Simple:
      return fromSimple(item);
    case CborItem::Kind::Array: {
      ValueList list;
      list.reserve(item.children.size());
      for (CborItem& child : item.children) list.push_back(fromCbor(std::move(child)));
      return list;
    }
    case CborItem::Kind::Map:
      return fromMap(std::move(item));
  }
  return Value();
}

}  // namespace chronikel::CborValues
