#pragma once
// EventStore: the journal of event-sourced actors. Per persistence id it
// keeps the events in sequence (1, 2, 3 ... without gaps) and the latest
// snapshot. Appends are all-or-nothing batches with an optimistic version
// check. Every operation does its work synchronously.
//
// Use from one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chronikel/date_time.h"
#include "chronikel/event.h"
#include "chronikel/state.h"
#include "chronikel/value.h"

namespace chronikel {

// A loaded snapshot: the decoded state value (a map for map-shaped states),
// the sequence number the state includes events up to, and when the row was
// written (local time).
struct SnapshotData {
  Value state;
  std::int64_t sequenceNumber = 0;
  DateTime timestamp;
};

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Appends the events after expectedVersion (the head as the caller last saw
  // it): on success they hold expectedVersion + 1 ... expectedVersion + n in
  // list order; on any failure nothing of the batch is stored. An empty list
  // does nothing. Throws ConcurrencyException when the head differs,
  // EventTooLargeException, the serialization exceptions and
  // EventStoreException.
  virtual void persistEvents(const std::string& persistenceId, const std::vector<EventPtr>& events,
                             std::int64_t expectedVersion) = 0;
  // The events with a sequence number above fromSequenceNumber, in order.
  // Throws EventStoreException; never returns a partial list.
  virtual std::vector<EventPtr> getEvents(const std::string& persistenceId,
                                          std::int64_t fromSequenceNumber) = 0;
  // 0 when the id has no events.
  virtual std::int64_t getHighestSequenceNumber(const std::string& persistenceId) = 0;
  // Replaces the id's snapshot. Throws EventStoreException.
  virtual void saveSnapshot(const std::string& persistenceId, const State& state,
                            std::int64_t sequenceNumber) = 0;
  virtual void saveSnapshot(const std::string& persistenceId, const Value& state,
                            std::int64_t sequenceNumber) = 0;
  // nullopt when the id has no snapshot. Throws EventStoreException.
  virtual std::optional<SnapshotData> loadSnapshot(const std::string& persistenceId) = 0;
  // Later calls fail with "The event store is closed"; closing twice is fine.
  virtual void close() = 0;
};

namespace store_support {

// The type name written beside a snapshot: the State's typeName(), or for a
// plain value the name of its kind ("Map" for map-shaped states).
std::string snapshotStateTypeName(const State& state);
std::string snapshotStateTypeName(const Value& state);

}  // namespace store_support
}  // namespace chronikel
