#pragma once
// CborSerializer: the bytes the journal stores for events, their metadata
// and snapshot states, and the way back. Every operation reports failure
// only through its serialization exception, with the underlying failure as
// cause; decoding damaged or hostile bytes fails the same way and never
// crashes (nesting depth and lengths are bounded by the decoder).
//
// Stateless functions; safe to call from any thread as long as the
// registry is not being changed.

#include <span>
#include <string>

#include "chronikel/event.h"
#include "chronikel/event_registry.h"
#include "chronikel/state.h"
#include "chronikel/value.h"

namespace chronikel::CborSerializer {

// The event's toMap() as a top-level map. Throws EventSerializationException.
Bytes serializeEvent(const Event& event);

// The event read back through the registry; its "type" must resolve to the
// expected type name. Throws EventDeserializationException.
EventPtr deserializeEvent(std::span<const std::uint8_t> bytes, const std::string& expectedType,
                          const EventRegistry& registry);

// A State through its toMap(); a map-shaped Value as a map; any other value
// as one text string holding its JSON text. Throws StateSerializationException.
Bytes serializeState(const State& state);
Bytes serializeState(const Value& state);

// The state value read back: a map for map-shaped states; a text holding
// JSON becomes the JSON value. Throws StateDeserializationException.
Value deserializeState(std::span<const std::uint8_t> bytes, const std::string& stateTypeName);

// A text-keyed metadata map as a top-level map. Throws
// MetadataSerializationException.
Bytes serializeMetadata(const ValueMap& metadata);

}  // namespace chronikel::CborSerializer
