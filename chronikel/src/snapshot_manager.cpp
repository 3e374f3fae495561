/*
 * Decides when an actor's state is due for a snapshot and stores it. Registration seeds a per-id
 * count of pending events from the store, each recorded event raises it, and a saved snapshot sets
 * it back to zero. shouldCreateSnapshot() answers from that count and the times, while
 * createSnapshot() checks the minimum gap itself before it saves. Both answer false for an id that
 * is not registered.
 */
#include "chronikel/snapshot_manager.h"

#include "base/log.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"

namespace chronikel {
namespace {

auto snapshotLog() { return base::logger("chronikel.SnapshotManager"); }

}  // namespace

SnapshotManager::SnapshotManager(SnapshotConfig config, EventStore& store, const base::Clock& clock)
    : _config(config), _store(store), _clock(clock) {}

void SnapshotManager::registerActor(const std::string& persistenceId) {
  const DateTime registeredAt = now();
  SnapshotState state;
  state.persistenceId = persistenceId;
  state.lastEventTime = registeredAt;
  state.registeredAt = registeredAt;
  // Registering an id again discards its old count and times; seedFromStore() then sets them
  // afresh.
  _states.insert_or_assign(persistenceId, state);
  seedFromStore(persistenceId);
}

void SnapshotManager::seedFromStore(const std::string& persistenceId) {
  std::int64_t head = 0;
  std::optional<SnapshotData> snapshot;
  try {
    head = _store.getHighestSequenceNumber(persistenceId);
    snapshot = _store.loadSnapshot(persistenceId);
  } catch (...) {
    snapshotLog()->warn("Failed to read snapshot position for {}: {}", persistenceId,
                        exceptionText(std::current_exception()));
    // The actor stays registered with a count of zero, so only events recorded from now on are
    // pending.
    return;
  }
  auto it = _states.find(persistenceId);
  if (it == _states.end()) return;
  // With the head at 120 and a snapshot at 100, 20 events are pending; without a snapshot all 120
  // are. The max below adds nothing when the snapshot's number is above the head.
  const std::int64_t covered = snapshot ? snapshot->sequenceNumber : 0;
  SnapshotState::Changes changes;
  if (snapshot) changes.lastSnapshotTime = snapshot->timestamp;
  it->second = it->second.copyWith(
      it->second.eventsSinceLastSnapshot + std::max<std::int64_t>(head - covered, 0), changes);
}

void SnapshotManager::unregisterActor(const std::string& persistenceId) {
  _states.erase(persistenceId);
  _inProgress.erase(persistenceId);
}

void SnapshotManager::recordPersistedEvent(const std::string& persistenceId) {
  auto it = _states.find(persistenceId);
  if (it == _states.end()) return;
  it->second =
      it->second.copyWith(it->second.eventsSinceLastSnapshot + 1, {.lastEventTime = now()});
}

bool SnapshotManager::shouldCreateSnapshot(const std::string& persistenceId) const {
  if (_inProgress.count(persistenceId) != 0) return false;
  auto it = _states.find(persistenceId);
  if (it == _states.end()) return false;
  const SnapshotState& state = it->second;
  // The count rule does not look at the minimum gap. With a snapshot 10 s old and the default gap
  // of 30 s it answers true, createSnapshot() declines, and the count stays for the next check.
  if (_config.eventCountThreshold > 0 &&
      state.eventsSinceLastSnapshot >= _config.eventCountThreshold) {
    return true;
  }
  if (state.eventsSinceLastSnapshot <= 0) return false;
  const DateTime since = state.lastSnapshotTime.value_or(state.registeredAt);
  if (_config.shouldCreateSnapshotByTime(since, now())) {
    return _config.canCreateSnapshotByTime(state.lastSnapshotTime, now());
  }
  return false;
}

bool SnapshotManager::createSnapshot(const std::string& persistenceId, const Value& state) {
  auto it = _states.find(persistenceId);
  if (it == _states.end()) return false;
  if (!_config.canCreateSnapshotByTime(it->second.lastSnapshotTime, now())) return false;
  // insert() reports false when the id is already marked, which stops a second snapshot of it from
  // starting inside the first.
  if (!_inProgress.insert(persistenceId).second) return false;
  // performSnapshot reports its failures as false and never throws.
  const bool saved = performSnapshot(persistenceId, state);
  _inProgress.erase(persistenceId);
  return saved;
}

bool SnapshotManager::performSnapshot(const std::string& persistenceId, const Value& state) {
  const auto started = _clock.steadyNow();
  try {
    // These bytes only serve to measure the size; the store gets the Value itself. A size equal to
    // the limit passes.
    const std::int64_t size =
        static_cast<std::int64_t>(CborSerializer::serializeState(state).size());
    if (size > _config.maxSnapshotSize) {
      _stats = _stats.addRejection();
      snapshotLog()->warn("Snapshot for {} rejected: {} bytes exceeds maxSnapshotSize {}",
                          persistenceId, size, _config.maxSnapshotSize);
      return false;
    }
    // The snapshot is filed under the journal's current head, so state must already include every
    // event up to it; PersistentActor asks for a snapshot only after applying its batch.
    _store.saveSnapshot(persistenceId, state, _store.getHighestSequenceNumber(persistenceId));
    const auto elapsed = std::chrono::duration_cast<Micros>(_clock.steadyNow() - started);
    auto it = _states.find(persistenceId);
    if (it != _states.end()) {
      const DateTime at = now();
      // Reached only after the save succeeded: a failed or rejected snapshot leaves the pending
      // count as it was.
      it->second = it->second.copyWith(0, {.lastSnapshotTime = at,
                                           .lastSnapshotTrigger = SnapshotTrigger::manual,
                                           .lastSnapshotTriggerTime = at});
    }
    _stats = _stats.addCreation(elapsed, size);
    return true;
  } catch (...) {
    snapshotLog()->warn("Failed to create snapshot for {}: {}", persistenceId,
                        exceptionText(std::current_exception()));
    return false;
  }
}

std::optional<SnapshotState> SnapshotManager::snapshotState(
    const std::string& persistenceId) const {
  auto it = _states.find(persistenceId);
  if (it == _states.end()) return std::nullopt;
  return it->second;
}

}  // namespace chronikel
