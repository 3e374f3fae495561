#pragma once
// The mapping between Values and CBOR items. toCbor refuses values nested
// deeper than kMaxEncodeDepth (a cyclic or runaway structure) with
// InvalidStateError. fromCbor reads any item: integers (also big-number
// tags within 64 bits), floats, texts (tag 0 as a date-time when it parses),
// byte strings, lists and maps (keys become the text form of their value);
// other simple values become their text form.
//
// Stateless functions; safe to call from any thread.

#include <cstdint>
#include <span>

#include "chronikel/cbor_item.h"
#include "chronikel/value.h"

namespace chronikel::CborValues {

CborItem toCbor(const Value& value, int depth = 0);

// The map encoded as one CBOR map whose values are toCbor(value, 0), in one
// pass without building the items: the journal's way to write events and
// states. The bytes are those of encoding the items; a map with more than
// one fault reports the first it meets in key order, which need not be the
// one encoding the items reports first.
Bytes encodeMap(const ValueMap& map);

// The integer of an unsigned item, and of a negative one (-1 - n for its
// argument n); throw InvalidArgumentError outside the signed 64-bit range.
std::int64_t fromUnsigned(std::uint64_t value);
std::int64_t fromNegative(std::uint64_t argument);

// Throws InvalidArgumentError for an integer outside the signed 64-bit range.
Value fromCbor(const CborItem& item);
// The same, taking texts, byte strings and children over from the item.
Value fromCbor(CborItem&& item);

// fromCbor(decodeCbor(bytes)) in one pass, without building the items: the
// journal's way to read events and states. Throws CborDecodeError for
// malformed input and InvalidArgumentError as fromCbor does.
Value decodeValue(std::span<const std::uint8_t> bytes);

}  // namespace chronikel::CborValues
