/*
 * Builds items by setting the kind together with the one field that kind uses; the other fields
 * keep their defaults. Integers, simple values and tags share the number field, while arrays, maps
 * and tags share the children, so the kind must be checked before either is read.
 */
#include "chronikel/cbor_item.h"

namespace chronikel {

CborItem CborItem::integer(std::int64_t value) {
  CborItem item;
  if (value >= 0) {
    item.kind = Kind::Unsigned;
    item.number = static_cast<std::uint64_t>(value);
  } else {
    item.kind = Kind::Negative;
    // CBOR stores a negative n as -1 - n, so -10 is held as 9. Adding one before negating keeps
    // the smallest 64-bit integer from overflowing.
    item.number = static_cast<std::uint64_t>(-(value + 1));
  }
  return item;
}

CborItem CborItem::floatingPoint(double value) {
  CborItem item;
  item.kind = Kind::Float;
  item.floating = value;
  return item;
}

CborItem CborItem::textString(std::string value) {
  CborItem item;
  item.kind = Kind::Text;
  item.text = std::move(value);
  return item;
}

CborItem CborItem::byteString(Bytes value) {
  CborItem item;
  item.kind = Kind::Bytes;
  item.bytes = std::move(value);
  return item;
}

CborItem CborItem::simple(std::uint64_t value) {
  CborItem item;
  item.kind = Kind::Simple;
  item.number = value;
  return item;
}

CborItem CborItem::array(std::vector<CborItem> items) {
  CborItem item;
  item.kind = Kind::Array;
  item.children = std::move(items);
  return item;
}

CborItem CborItem::map(std::vector<CborItem> keysAndValues) {
  CborItem item;
  item.kind = Kind::Map;
  // Keys and values alternate, so the list should have an even length; the encoder takes half its
  // size as the number of pairs.
  item.children = std::move(keysAndValues);
  return item;
}

CborItem CborItem::tagged(std::uint64_t tag, CborItem inner) {
  CborItem item;
  item.kind = Kind::Tag;
  item.number = tag;
  // A tag has exactly one child, which fromTag() relies on when it takes the first without
  // checking.
  item.children.push_back(std::move(inner));
  return item;
}

std::string CborItem::kindName() const {
  switch (kind) {
    case Kind::Unsigned:
    case Kind::Negative:
      return "int";
    case Kind::Bytes:
      return "bytes";
    case Kind::Text:
      return "String";
    case Kind::Array:
      return "List";
    case Kind::Map:
      return "Map";
    case Kind::Tag:
      return "tag";
    case Kind::Float:
      return "double";
    case Kind::Simple:
      // Simple values share one kind, so the name depends on the number and is chosen after the
      // switch.
      break;
  }
  if (number == kNull) return "null";
  if (number == kTrue || number == kFalse) return "bool";
  if (number == kUndefined) return "undefined";
  return "simple";
}

}  // namespace chronikel
