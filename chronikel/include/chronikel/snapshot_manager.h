#pragma once
// SnapshotManager: decides when each registered persistent actor is due for
// a snapshot (by the count of events journaled since its last one, or by
// time), takes it through the journal within the size limit, and keeps
// counters. It never raises a snapshot problem to the actor: refusals and
// failures are logged as warnings under "chronikel.SnapshotManager" and
// answered with false.
//
// Use from one thread. The store and the clock must outlive the manager.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "chronikel/event_store.h"
#include "chronikel/snapshot_types.h"
#include "chronikel/value.h"

namespace chronikel {

class SnapshotManager {
 public:
  SnapshotManager(SnapshotConfig config, EventStore& store, const base::Clock& clock);

  // Starts (or restarts) the bookkeeping for the id and seeds its count from
  // the journal: the events after its snapshot are pending. Never fails.
  void registerActor(const std::string& persistenceId);
  void unregisterActor(const std::string& persistenceId);
  // One more event journaled for a registered id; ignored otherwise.
  void recordPersistedEvent(const std::string& persistenceId);
  bool shouldCreateSnapshot(const std::string& persistenceId) const;
  // True when the snapshot was saved; false when it was not taken (not
  // registered, too soon after the last one, in progress, too large, failed).
  bool createSnapshot(const std::string& persistenceId, const Value& state);

  const SnapshotConfig& config() const { return _config; }
  const SnapshotStats& stats() const { return _stats; }
  // nullopt for an id that is not registered.
  std::optional<SnapshotState> snapshotState(const std::string& persistenceId) const;
  const base::Clock& clock() const { return _clock; }

 private:
  void seedFromStore(const std::string& persistenceId);
  bool performSnapshot(const std::string& persistenceId, const Value& state);
  DateTime now() const { return DateTime::nowLocal(_clock); }

  const SnapshotConfig _config;
  EventStore& _store;
  const base::Clock& _clock;
  std::map<std::string, SnapshotState, std::less<>> _states;
  std::set<std::string, std::less<>> _inProgress;
  SnapshotStats _stats;
};

}  // namespace chronikel
