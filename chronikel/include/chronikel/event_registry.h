#pragma once
// EventRegistry: turns a decoded event map back into an event of its type.
// Each event type name has one builder (a function from the map to the
// event) and schema version 1; the alias table maps former type names to
// current ones and is empty unless a caller adds to it.
//
// The program keeps one registry and hands it by reference to whatever
// decodes events (the journal, the serializer); nothing is global.
//
// Use from one thread; registration happens before decoding starts.

#include <functional>
#include <map>
#include <string>

#include "chronikel/event.h"
#include "chronikel/value.h"

namespace chronikel {

class EventRegistry {
 public:
  using Builder = std::function<EventPtr(const ValueMap&)>;

  // Stores the builder under the type name, replacing an earlier one.
  void registerType(const std::string& typeName, Builder builder);
  // Maps a former type name to the current one.
  void addAlias(const std::string& formerName, const std::string& currentName);

  // The current name for a type name (the name itself without alias).
  const std::string& resolve(const std::string& typeName) const;
  bool isRegistered(const std::string& typeName) const;
  // 0 when the type is not registered.
  int schemaVersion(const std::string& typeName) const;

  // The event built from the map by the builder of its "type" entry.
  // Throws InvalidArgumentError "Event type not found in map" or
  // "Event type <type> not registered"; a builder's failure passes through.
  EventPtr fromMap(const ValueMap& map) const;

 private:
  std::map<std::string, Builder, std::less<>> _registry;
  std::map<std::string, int, std::less<>> _schemaVersions;
  std::map<std::string, std::string, std::less<>> _aliases;
};

}  // namespace chronikel
