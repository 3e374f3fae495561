/*
 * Recreates events from maps through builders registered by type name. Registration files a
 * builder and a schema version under the name; lookups first pass the name through resolve(), so
 * that an event stored under a former name reaches the current type's builder.
 */
#include "chronikel/event_registry.h"

#include "chronikel/exceptions.h"

namespace chronikel {

void EventRegistry::registerType(const std::string& typeName, Builder builder) {
  _registry[typeName] = std::move(builder);
  _schemaVersions[typeName] = 1;
}

void EventRegistry::addAlias(const std::string& formerName, const std::string& currentName) {
  _aliases[formerName] = currentName;
}

// Follows one step only: an alias of an alias is not resolved further. The result may refer to the
// argument itself, which must outlive it.
const std::string& EventRegistry::resolve(const std::string& typeName) const {
  auto it = _aliases.find(typeName);
  return it == _aliases.end() ? typeName : it->second;
}

bool EventRegistry::isRegistered(const std::string& typeName) const {
  return _registry.count(resolve(typeName)) != 0;
}

int EventRegistry::schemaVersion(const std::string& typeName) const {
  auto it = _schemaVersions.find(resolve(typeName));
  return it == _schemaVersions.end() ? 0 : it->second;
}

EventPtr EventRegistry::fromMap(const ValueMap& map) const {
  const Value* type = map.find("type");
  if (type == nullptr || !type->isText()) {
    throw InvalidArgumentError("Event type not found in map");
  }
  auto it = _registry.find(resolve(type->asText()));
  if (it == _registry.end()) {
    throw InvalidArgumentError("Event type " + type->asText() + " not registered");
  }
  return it->second(map);
}

}  // namespace chronikel
