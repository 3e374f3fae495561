#pragma once
// State: the abstract base of an aggregate's state. A state is a value: a
// handler makes a new one instead of changing the old. Two states are equal
// when they are of the same concrete type and have the same version; no
// other field takes part. Derived types name themselves through typeName()
// (the class name) and append their own keys to toMap().
//
// Immutable, safe to share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chronikel/date_time.h"
#include "chronikel/value.h"

namespace chronikel {

class State {
 public:
  // lastModified defaults to the Unix epoch, local time.
  explicit State(std::int64_t version, DateTime lastModified = DateTime());
  virtual ~State() = default;

  virtual std::string typeName() const = 0;
  // "version", "lastModified" (ISO text), "type", in this order.
  virtual ValueMap toMap() const;

  std::int64_t version() const { return _version; }
  const DateTime& lastModified() const { return _lastModified; }

  // "<Type>(version: <n>, lastModified: <iso>)".
  std::string toString() const;
  bool operator==(const State& other) const;
  std::size_t hash() const;

 private:
  std::int64_t _version;
  DateTime _lastModified;
};

}  // namespace chronikel
