#pragma once
// WorkflowActorManager: the live workflow actors of one runtime, one per
// run, by instance id. It creates an actor on first use, makes sure an actor
// has rebuilt its state from snapshot and journal before anyone hands it a
// command, and drops actors again: a run that ended is dropped by the drive
// loop (passivate), one unused for more than 300 seconds by the runtime's
// maintenance (passivateIdle). A dropped actor costs only its next
// recovery; the journal keeps the run.
//
// Use from the engine's one thread. The journal, the snapshot manager and
// the clock must outlive the manager.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/clock.h"
#include "chronikel/event_store.h"
#include "chronikel/snapshot_manager.h"
#include "stenza/workflow_actor.h"

namespace stenza {

class WorkflowActorManager {
 public:
  // How long an actor may go unused before passivateIdle forgets it.
  static constexpr std::chrono::seconds kIdleTimeout{300};

  WorkflowActorManager(chronikel::EventStore& store, chronikel::SnapshotManager& snapshots,
                       const base::Clock& clock);

  // The live actor for the id, created (not started) when there is none;
  // records the use.
  WorkflowActorPtr get(const std::string& instanceId);
  // The actor after its recovery has finished: at once when it has,
  // otherwise after running its start (handlers, newest snapshot, later
  // events). Throws the recovery's error; the unrecovered actor stays live
  // and the next call starts it again.
  WorkflowActorPtr getStarted(const std::string& instanceId);
  // The live actor, or null; creates nothing and records no use.
  WorkflowActorPtr live(const std::string& instanceId) const;
  // Forgets the actor (whoever still holds it may finish with it).
  void passivate(const std::string& instanceId);
  // Forgets every actor last used more than kIdleTimeout ago that is not
  // starting and that isBusy reports idle; returns how many it forgot.
  std::size_t passivateIdle(const std::function<bool(const std::string&)>& isBusy);

  std::size_t liveCount() const { return _actors.size(); }

 private:
  void forget(const std::string& instanceId);

  chronikel::EventStore& _store;
  chronikel::SnapshotManager& _snapshots;
  const base::Clock& _clock;
  std::map<std::string, WorkflowActorPtr, std::less<>> _actors;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> _lastUsed;
  std::set<std::string, std::less<>> _starting;
};

}  // namespace stenza
