#pragma once
// Command: the abstract base of the requests sent to an aggregate. A command
// carries its id ("cmd_" + UUID v4, taken from generateCommandId by the
// caller), the local time it was made and a changeable metadata map that
// starts empty. Derived types name themselves through typeName() (the class
// name) and add their own keys after the base keys of toMap().
//
// Use from one thread; a command is not changed once it is sent.

#include <cstddef>
#include <memory>
#include <string>

#include "base/clock.h"
#include "chronikel/date_time.h"
#include "chronikel/metadata.h"
#include "chronikel/value.h"
#include "pylora/local_message.h"

namespace chronikel {

class Command : public pylora::LocalMessage {
 public:
  // Sets the id, the timestamp to now (local time, read from the clock) and
  // an empty metadata map.
  explicit Command(std::string commandId, const base::Clock& clock = base::SystemClock());
  virtual ~Command() = default;

  static std::string generateCommandId();

  virtual std::string typeName() const = 0;
  // "commandId", "timestamp" (ISO text), "metadata", "type", in this order.
  virtual ValueMap toMap() const;

  const std::string& commandId() const { return _commandId; }
  const DateTime& timestamp() const { return _timestamp; }
  const Metadata& metadata() const { return _metadata; }
  Metadata& metadata() { return _metadata; }

  // "<Type>(id: <id>, timestamp: <iso>)".
  std::string toString() const;
  // Commands are equal when their ids are.
  bool operator==(const Command& other) const { return _commandId == other._commandId; }
  std::size_t hash() const;

 private:
  std::string _commandId;
  DateTime _timestamp;
  Metadata _metadata;
};

using CommandPtr = std::shared_ptr<const Command>;

}  // namespace chronikel
