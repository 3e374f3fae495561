/*
 * Turns events, states and metadata into CBOR bytes, and events and states back again. Each public
 * function runs its whole conversion inside a try block and rethrows failures as the exception
 * type for its subject, with the original exception attached, so callers need to handle only one
 * type per operation. Maps are written directly as CBOR maps, while a state of another kind
 * travels as JSON inside a CBOR text string.
 */
#include "chronikel/cbor_serializer.h"

#include "base/json.h"
#include "chronikel/cbor_values.h"
#include "chronikel/exceptions.h"
#include "storage/json_values.h"

namespace chronikel::CborSerializer {
namespace {

Bytes serializeMap(const ValueMap& map) { return CborValues::encodeMap(map); }

Value deserializeValue(std::span<const std::uint8_t> bytes) {
  return CborValues::decodeValue(bytes);
}

ValueMap deserializeMap(std::span<const std::uint8_t> bytes) {
  // Anything but a map is refused by its kind, before its value is built.
  if (bytes.empty() || (bytes.front() >> 5) != 5) {
    throw InvalidArgumentError("Expected CBOR map, got " + decodeCbor(bytes).kindName());
  }
  return std::move(CborValues::decodeValue(bytes).asMap());
}

std::string typeEntryText(const ValueMap& map) {
  const Value* type = map.find("type");
  return type == nullptr ? "null" : type->toString();
}

}  // namespace

Bytes serializeEvent(const Event& event) {
  try {
    return serializeMap(event.toMap());
  } catch (...) {
    throw EventSerializationException("Failed to serialize event " + event.typeName(),
                                      std::current_exception());
  }
}

EventPtr deserializeEvent(std::span<const std::uint8_t> bytes, const std::string& expectedType,
                          const EventRegistry& registry) {
  try {
    ValueMap map = deserializeMap(bytes);
    const Value* type = map.find("type");
    // Compares what the registry resolves both names to, not the names themselves. A missing or
    // non-text type entry counts as a mismatch.
    if (type != nullptr && type->isText() &&
        registry.resolve(type->asText()) == registry.resolve(expectedType)) {
      return registry.fromMap(map);
    }
    throw EventDeserializationException("Event type mismatch: expected " + expectedType + ", got " +
                                        typeEntryText(map));
  } catch (const EventDeserializationException&) {
    throw;
  } catch (...) {
    throw EventDeserializationException("Failed to deserialize event of type " + expectedType,
                                        std::current_exception());
  }
}

Bytes serializeState(const State& state) {
  try {
    return serializeMap(state.toMap());
  } catch (...) {
    throw StateSerializationException("Failed to serialize state " + state.typeName(),
                                      std::current_exception());
  }
}

Bytes serializeState(const Value& state) {
  try {
    if (state.isMap()) return serializeMap(state.asMap());
    // JSON keeps the kind of the state apart from the text that carries it: the text 5 is stored
    // with its quotes and so comes back as text, while the number 5 is stored without them.
    return encodeCbor(CborItem::textString(base::dumpCompact(detail::toJson(state))));
  } catch (...) {
    throw StateSerializationException(
        "Failed to serialize state " + std::string(kindName(state.kind())),
        std::current_exception());
  }
}

Value deserializeState(std::span<const std::uint8_t> bytes, const std::string& stateTypeName) {
  try {
    Value value = deserializeValue(bytes);
    // A state written from a map comes back as a map and is finished here. Only text can hold the
    // JSON form.
    if (!value.isText()) return value;
    // The last argument turns off parse exceptions, so text that is not JSON yields a discarded
    // result and is returned unchanged instead of failing.
    base::Json json = base::Json::parse(value.asText(), nullptr, false);
    if (json.is_discarded()) return value;
    return detail::fromJson(json);
  } catch (...) {
    throw StateDeserializationException("Failed to deserialize state of type " + stateTypeName,
                                        std::current_exception());
  }
}

Bytes serializeMetadata(const ValueMap& metadata) {
  try {
    return serializeMap(metadata);
  } catch (...) {
    throw MetadataSerializationException("Failed to serialize metadata", std::current_exception());
  }
}

}  // namespace chronikel::CborSerializer
