#pragma once
// Event: the abstract base of every journaled event. An event is immutable
// once built: its id, timestamp and a private copy of its metadata. Derived
// types add their own fields, name themselves through typeName() (which must
// equal the class name, since journals store it) and extend toMap() after
// the five base keys; the builder registered for the type in EventRegistry
// reads the base keys back with baseFieldsFromMap().
//
// Immutable, safe to share.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "chronikel/date_time.h"
#include "chronikel/metadata.h"
#include "chronikel/value.h"

namespace chronikel {

class Event {
 public:
  struct Fields {
    // "evt_" + a new UUID v4 when absent.
    std::optional<std::string> eventId;
    Metadata metadata;
    // Now, local time, when absent.
    std::optional<DateTime> timestamp;
  };

  explicit Event(Fields fields = {});
  virtual ~Event() = default;

  virtual std::string typeName() const = 0;

  // "eventId", "timestamp" (ISO text), "version", "metadata", "type", in this
  // order; derived types append their own keys.
  virtual ValueMap toMap() const;

  const std::string& eventId() const { return _eventId; }
  const DateTime& timestamp() const { return _timestamp; }
  int version() const { return 1; }
  const Metadata& metadata() const { return _metadata; }
  // A fresh copy of the metadata that the journal stores beside the event.
  Metadata persistableMetadata() const;

  // "<Type>(id: <id>, timestamp: <iso>, version: 1)".
  std::string toString() const;
  // Events are equal when their ids are.
  bool operator==(const Event& other) const { return _eventId == other._eventId; }
  std::size_t hash() const;

  // Reads "eventId", "timestamp" and "metadata" of a map written by toMap().
  // Throws InvalidArgumentError when one is missing or of the wrong kind.
  static Fields baseFieldsFromMap(const ValueMap& map);
  static std::string generateEventId();

 private:
  std::string _eventId;
  DateTime _timestamp;
  Metadata _metadata;
};

using EventPtr = std::shared_ptr<const Event>;

}  // namespace chronikel
