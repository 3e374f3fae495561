#pragma once
// Which metadata of an event or command reaches the journal. No metadata
// value is transient in this system, so the persistable metadata is always
// the whole map; the hook stays so that a transient kind can be added in one
// place.
//
// Stateless functions, safe to call from any thread.

#include "chronikel/value.h"

namespace chronikel {

using Metadata = ValueMap;

// Whether a metadata value must stay out of the journal: false for every value.
bool isTransientMetadataValue(const Value& value);

// The map without its transient values; here the map itself.
const Metadata& persistableMetadataOf(const Metadata& metadata);

}  // namespace chronikel
