/*
 * Holds the data common to events and moves it to and from a map. The constructor fills in a
 * missing id or timestamp, toMap() writes the base entries, and baseFieldsFromMap() checks the
 * entries it reads back and returns them as Fields, so an event built from them keeps its stored
 * id and time.
 */
#include "chronikel/event.h"

#include "base/uuid.h"
#include "chronikel/exceptions.h"

#include <functional>

namespace chronikel {
namespace {

// The returned reference points into map, so it is good only while that entry stays in place.
const Value& requireEntry(const ValueMap& map, std::string_view key, ValueKind kind) {
  const Value* value = map.find(key);
  if (value == nullptr || value->kind() != kind) {
    throw InvalidArgumentError("Event map entry \"" + std::string(key) + "\" must be a " +
                               std::string(kindName(kind)));
  }
  return *value;
}

}  // namespace

Event::Event(Fields fields)
    : _eventId(fields.eventId ? std::move(*fields.eventId) : generateEventId()),
      _timestamp(fields.timestamp ? *fields.timestamp : DateTime::nowLocal(base::SystemClock())),
      _metadata(std::move(fields.metadata)) {}

std::string Event::generateEventId() { return "evt_" + base::uuidV4(); }

ValueMap Event::toMap() const {
  ValueMap map;
  // Five entries are set here; room for eight leaves three spare for a caller that adds its own
  // keys.
  map.reserve(8);
  map.set("eventId", _eventId);
  map.set("timestamp", _timestamp.toIso());
  map.set("version", version());
  map.set("metadata", persistableMetadata());
  map.set("type", typeName());
  return map;
}

Metadata Event::persistableMetadata() const { return persistableMetadataOf(_metadata); }

std::string Event::toString() const {
  return typeName() + "(id: " + _eventId + ", timestamp: " + _timestamp.toIso() +
         ", version: " + std::to_string(version()) + ")";
}

std::size_t Event::hash() const { return std::hash<std::string>()(_eventId); }

Event::Fields Event::baseFieldsFromMap(const ValueMap& map) {
  Fields fields;
  fields.eventId = requireEntry(map, "eventId", ValueKind::Text).asText();
  const std::string& stamp = requireEntry(map, "timestamp", ValueKind::Text).asText();
  fields.timestamp = DateTime::parseIso(stamp);
  if (!fields.timestamp) {
    throw InvalidArgumentError("Event map entry \"timestamp\" is no date-time: " + stamp);
  }
  // Metadata may be absent or null and then stays empty; a value of another kind than a map
  // throws.
  const Value* metadata = map.find("metadata");
  if (metadata != nullptr && !metadata->isNull()) {
    fields.metadata = requireEntry(map, "metadata", ValueKind::Map).asMap();
  }
  return fields;
}

}  // namespace chronikel
