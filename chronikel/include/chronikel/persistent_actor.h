#pragma once
// PersistentActor: an actor whose in-memory state is rebuilt at start from
// its latest snapshot plus the events journaled after it, and which changes
// that state only by journaling events first. preStart runs the recovery;
// persistEvents appends a batch with the actor's last sequence number as the
// expected version, applies the events in order and lets the snapshot
// manager take a snapshot when one is due.
//
// When applying an event fails after its batch was journaled, the actor
// drops its in-memory state and counts as not recovered (passivated): the
// next command recovers from the journal first, so the actor never goes on
// from a state that differs from what the journal says.
//
// Use from one thread, one command at a time; the store and the snapshot
// manager must outlive the actor. Logs under "chronikel.PersistentActor".

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chronikel/event.h"
#include "chronikel/event_store.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/value.h"
#include "pylora/actor.h"

namespace chronikel {

class PersistentActor : public pylora::Actor {
 public:
  // Throws InvalidArgumentError "Persistence ID cannot be empty".
  PersistentActor(EventStore& store, std::string persistenceId, SnapshotManager& snapshots);

  // Registers with the snapshot manager, then recovers. Never throws: the
  // outcome is told by isRecovered() and recoveryError().
  void preStart() override;

  // Journals the batch and applies it (see the file comment). Throws
  // InvalidStateError before recovery has succeeded; append and apply
  // failures pass to onPersistBatchFailure and are raised unchanged.
  void persistEvents(const std::vector<EventPtr>& events);

  const std::string& persistenceId() const { return _persistenceId; }
  std::int64_t lastSequenceNumber() const { return _lastSequenceNumber; }
  bool isRecovering() const { return _isRecovering; }
  bool isRecovered() const { return _isRecovered; }
  // Whether a recovery has ended, with success or failure.
  bool recoveryDone() const { return _recoveryDone; }
  // The failure of the last recovery; null when none failed.
  const std::exception_ptr& recoveryError() const { return _recoveryError; }
  // Set after an apply failure until the next successful recovery.
  bool isPassivated() const { return _passivated; }

 protected:
  // Applies one event to the in-memory state; may throw.
  virtual void eventHandler(const EventPtr& event) = 0;
  // Takes over a snapshot value (nullopt: start from scratch); may throw.
  virtual void onSnapshot(const std::optional<Value>& snapshot) = 0;
  // The value to store as snapshot now, or nullopt.
  virtual std::optional<Value> getSnapshotState() = 0;
  // Forgets the in-memory state (passivation).
  virtual void dropState() = 0;

  virtual void onCommandFailure(const std::exception_ptr& error);
  virtual void onPersistBatchFailure(const std::exception_ptr& error);
  virtual void onRecoveryFailure(const std::exception_ptr& error);

  // Recovers from snapshot and journal; raises the failure after logging it
  // and calling onRecoveryFailure.
  void performRecovery();
  // Recovers first when the actor was passivated; raises a recovery failure.
  void recoverIfPassivated();
  SnapshotManager& snapshots() { return _snapshots; }

 private:
  void recover(std::chrono::steady_clock::time_point started);
  void applyJournaled(const std::vector<EventPtr>& events);
  void checkAndCreateSnapshot();
  std::int64_t millisSince(std::chrono::steady_clock::time_point start) const;

  EventStore& _store;
  const std::string _persistenceId;
  SnapshotManager& _snapshots;
  std::int64_t _lastSequenceNumber = 0;
  bool _isRecovering = false;
  bool _isRecovered = false;
  bool _recoveryDone = false;
  bool _passivated = false;
  std::exception_ptr _recoveryError;
};

}  // namespace chronikel
