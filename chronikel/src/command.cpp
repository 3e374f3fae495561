/*
 * Gives a command its base data: an id, a timestamp read from the given clock as local time, and
 * map and text forms that carry typeName(). The hash takes in the id alone, not the time or the
 * metadata.
 */
#include "chronikel/command.h"

#include "base/uuid.h"

#include <functional>

namespace chronikel {

Command::Command(std::string commandId, const base::Clock& clock)
    : _commandId(std::move(commandId)), _timestamp(DateTime::nowLocal(clock)) {}

std::string Command::generateCommandId() { return "cmd_" + base::uuidV4(); }

ValueMap Command::toMap() const {
  ValueMap map;
  map.set("commandId", _commandId);
  map.set("timestamp", _timestamp.toIso());
  map.set("metadata", persistableMetadataOf(_metadata));
  map.set("type", typeName());
  return map;
}

std::string Command::toString() const {
  return typeName() + "(id: " + _commandId + ", timestamp: " + _timestamp.toIso() + ")";
}

std::size_t Command::hash() const { return std::hash<std::string>()(_commandId); }

}  // namespace chronikel
