#pragma once
// CborItem: one CBOR data item (RFC 8949) as the codec reads and writes it.
// encodeCbor writes the encoding choices the journal file relies on:
// shortest integer heads, the shortest float that holds the value exactly
// (NaN as f9 7e 00), definite lengths below 256 items and indefinite lengths
// closed by a break from 256 items on. decodeCbor reads definite and
// indefinite lengths, refuses damaged, truncated or too deeply nested input
// with CborDecodeError and never reads past the buffer.
//
// Value type and stateless functions; safe to share.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chronikel/value.h"

namespace chronikel {

struct CborItem {
  enum class Kind { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple, Float };

  static constexpr std::uint64_t kFalse = 20;
  static constexpr std::uint64_t kTrue = 21;
  static constexpr std::uint64_t kNull = 22;
  static constexpr std::uint64_t kUndefined = 23;

  Kind kind = Kind::Simple;
  // Unsigned: the value. Negative: the argument n of the value -1 - n.
  // Tag: the tag number. Simple: the simple value.
  std::uint64_t number = kNull;
  double floating = 0;
  std::string text;
  Bytes bytes;
  // Array: the items. Map: key, value, key, value ... Tag: the tagged item.
  std::vector<CborItem> children;

  static CborItem integer(std::int64_t value);
  static CborItem floatingPoint(double value);
  static CborItem textString(std::string value);
  static CborItem byteString(Bytes value);
  static CborItem simple(std::uint64_t value);
  static CborItem null() { return simple(kNull); }
  static CborItem boolean(bool value) { return simple(value ? kTrue : kFalse); }
  static CborItem array(std::vector<CborItem> items);
  // children holds keys and values alternately.
  static CborItem map(std::vector<CborItem> keysAndValues);
  static CborItem tagged(std::uint64_t tag, CborItem item);

  // The name of the item's kind for messages: "int", "bytes", "String",
  // "List", "Map", "tag", "simple", "double", "null", "bool", "undefined".
  std::string kindName() const;
};

// Encodes one item and everything inside it. Throws InvalidArgumentError for
// a text string that is not valid UTF-8 (the decoder could not read it back).
Bytes encodeCbor(const CborItem& item);

// Deepest nesting of arrays, maps and tags the decoder accepts; it lies above
// anything the encoder's depth limit lets through.
inline constexpr int kMaxDecodeNesting = 64;

// Decodes exactly one item that fills the whole buffer. Throws
// CborDecodeError on anything else.
CborItem decodeCbor(std::span<const std::uint8_t> bytes);

}  // namespace chronikel
