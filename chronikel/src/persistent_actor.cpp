/*
 * Rebuilds an actor's state from its snapshot and journal, then appends new events and applies
 * them. A batch goes to the store first, then through eventHandler(), and last to the snapshot
 * check, so an event is journaled before the state sees it. The flags _isRecovering, _isRecovered
 * and _passivated tie the paths together: persisting needs a finished recovery, and a failed apply
 * sends the actor back through recovery before it can persist again.
 */
#include "chronikel/persistent_actor.h"

#include "base/log.h"
#include "chronikel/exceptions.h"

namespace chronikel {
namespace {

auto actorLog() { return base::logger("chronikel.PersistentActor"); }

}  // namespace

PersistentActor::PersistentActor(EventStore& store, std::string persistenceId,
                                 SnapshotManager& snapshots)
    : _store(store), _persistenceId(std::move(persistenceId)), _snapshots(snapshots) {
  if (_persistenceId.empty()) throw InvalidArgumentError("Persistence ID cannot be empty");
}

void PersistentActor::preStart() {
  // Registration comes first: the snapshot manager ignores events recorded for an id it does not
  // know.
  _snapshots.registerActor(_persistenceId);
  try {
    performRecovery();
  } catch (...) {
    // The outcome is kept in recoveryError(); starting itself succeeds.
  }
}

std::int64_t PersistentActor::millisSince(std::chrono::steady_clock::time_point start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(_snapshots.clock().steadyNow() -
                                                               start)
      .count();
}

void PersistentActor::performRecovery() {
  _isRecovering = true;
  _recoveryDone = false;
  _recoveryError = nullptr;
  const auto started = _snapshots.clock().steadyNow();
  try {
    recover(started);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    _isRecovering = false;
    actorLog()->error("Recovery FAILED for {} after {}ms: {}", _persistenceId, millisSince(started),
                      exceptionText(error));
    // The error and the done flag are set before the hook runs, so onRecoveryFailure() can already
    // read them. The done flag means that the attempt ended, whether it succeeded or not.
    _recoveryError = error;
    _recoveryDone = true;
    onRecoveryFailure(error);
    throw;
  }
}

void PersistentActor::recover(std::chrono::steady_clock::time_point started) {
  const base::Clock& clock = _snapshots.clock();
  auto stepStart = clock.steadyNow();
  std::optional<SnapshotData> snapshot = _store.loadSnapshot(_persistenceId);
  std::int64_t from = 0;
  if (snapshot) {
    onSnapshot(snapshot->state);
    _lastSequenceNumber = snapshot->sequenceNumber;
    from = snapshot->sequenceNumber;
    actorLog()->debug("Restored snapshot at seq {} ({}ms)", from, millisSince(stepStart));
  }
  stepStart = clock.steadyNow();
  const std::vector<EventPtr> events = _store.getEvents(_persistenceId, from);
  actorLog()->debug("Loaded {} events for {} ({}ms)", events.size(), _persistenceId,
                    millisSince(stepStart));
  stepStart = clock.steadyNow();
  // Replay calls eventHandler() alone and records nothing with the snapshot manager, which counts
  // the pending events from the store on registration.
  for (const EventPtr& event : events) eventHandler(event);
  if (!events.empty()) {
    actorLog()->debug("Replayed {} events ({}ms)", events.size(), millisSince(stepStart));
  }
  // The head is read from the store, since this number is the expected version of the next append.
  _lastSequenceNumber = _store.getHighestSequenceNumber(_persistenceId);
  _isRecovered = true;
  _isRecovering = false;
  _passivated = false;
  _recoveryDone = true;
  actorLog()->debug("Recovery complete for {} (total: {}ms)", _persistenceId, millisSince(started));
}

// recover() clears _passivated only at its end, so a failed attempt leaves it set and the next
// call tries again.
void PersistentActor::recoverIfPassivated() {
  if (_passivated) performRecovery();
}

void PersistentActor::persistEvents(const std::vector<EventPtr>& events) {
  if (_isRecovering || !_isRecovered) {
    throw InvalidStateError("Cannot persist events during recovery or before recovery is complete");
  }
  if (events.empty()) return;
  try {
    // _lastSequenceNumber is the version the store checks: at 10, a batch of three is appended
    // against 10 and the number then moves to 13. If the store throws, neither the number nor the
    // state has changed.
    _store.persistEvents(_persistenceId, events, _lastSequenceNumber);
    _lastSequenceNumber += static_cast<std::int64_t>(events.size());
    applyJournaled(events);
    checkAndCreateSnapshot();
  } catch (...) {
    onPersistBatchFailure(std::current_exception());
    throw;
  }
}

void PersistentActor::applyJournaled(const std::vector<EventPtr>& events) {
  try {
    for (const EventPtr& event : events) {
      eventHandler(event);
      _snapshots.recordPersistedEvent(_persistenceId);
    }
  } catch (...) {
    // The journal now holds events the state lacks: drop the state so the
    // next command recovers it from the journal.
    dropState();
    // Clearing _isRecovered makes persistEvents() refuse further batches; _passivated lets
    // recoverIfPassivated() rebuild the state.
    _isRecovered = false;
    _passivated = true;
    throw;
  }
}

void PersistentActor::checkAndCreateSnapshot() {
  if (!_snapshots.shouldCreateSnapshot(_persistenceId)) return;
  try {
    // An empty state skips the snapshot. Errors here are only logged, because the events are
    // already stored and applied and the batch must not count as failed.
    std::optional<Value> state = getSnapshotState();
    if (state) _snapshots.createSnapshot(_persistenceId, *state);
  } catch (...) {
    actorLog()->warn("Failed to create automatic snapshot for {}: {}", _persistenceId,
                     exceptionText(std::current_exception()));
  }
}

void PersistentActor::onCommandFailure(const std::exception_ptr& error) {
  actorLog()->warn("Command processing failed for {}: {}", _persistenceId, exceptionText(error));
}

void PersistentActor::onPersistBatchFailure(const std::exception_ptr& error) {
  actorLog()->warn("Batch event persistence failed for {}: {}", _persistenceId,
                   exceptionText(error));
}

void PersistentActor::onRecoveryFailure(const std::exception_ptr& error) {
  actorLog()->warn("Recovery failed for {}: {}", _persistenceId, exceptionText(error));
}

}  // namespace chronikel
