/*
 * Drives workflow runs by applying commands to a run's actor and then executing the nodes that are
 * ready. dispatch goes through enqueue, which applies the command, to driveUntilSettled, which
 * repeats driveLoop until no node is pending or the run has ended. Bookkeeping that belongs to a
 * run but not to its state lives in a DriveState, created on demand and dropped once it holds
 * nothing worth keeping. Nodes whose executor type is not registered can be set aside and are
 * taken up again when that type arrives. Ending or compensating a run also releases the waits and
 * child runs it leaves behind.
 */
#include "stenza/workflow_engine.h"

#include <vector>

#include "stenza/errors.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"

namespace stenza {

// The engine's bookkeeping for one run it is concerned with.
struct WorkflowEngine::DriveState {
  // True while driveUntilSettled is on the stack for this run; it keeps nested calls from starting
  // a second loop.
  bool driving = false;
  // Set by such a nested call to tell the outer loop to look at the state again.
  bool rerunRequested = false;
  // Ensures that a compensating run releases its abandoned work once, not on each pass of the
  // loop.
  bool abandonReleased = false;
  bool legacyNoted = false;
  std::set<std::string> running;
  // One source for each node being run, so that releaseAbandoned can signal a node that is still
  // executing.
  std::map<std::string, CancellationSource> cancellations;
  // Active nodes held back until an executor of their type is registered.
  std::map<std::string, std::string> awaitingExecutor;
  // Nodes of an old-journal run that count as parked while their visit
  // count stays the recorded one.
  std::map<std::string, std::int64_t> legacyVisits;

  bool isBusy() const { return driving || !running.empty() || !cancellations.empty(); }
  // legacyNoted is left out on purpose: if it is all that remains, the entry can go, and
  // legacyCheck works it out again on next use.
  bool isForgettable() const {
    return !driving && !rerunRequested && !abandonReleased && running.empty() &&
           cancellations.empty() && awaitingExecutor.empty() && legacyVisits.empty();
  }
  void stopRunning(const std::string& node) {
    running.erase(node);
    cancellations.erase(node);
  }
  void clear() {
    running.clear();
    cancellations.clear();
    awaitingExecutor.clear();
    legacyVisits.clear();
    legacyNoted = false;
    abandonReleased = false;
  }
  // If a node was recorded at visit 2, it counts as parked while its count is 2. Once it is
  // entered again and the count is 3, it becomes pending like any other.
  bool legacyParked(const WorkflowState& state, const std::string& node) const {
    auto found = legacyVisits.find(node);
    return found != legacyVisits.end() && found->second == state.visitsOf(node);
  }
  // Active nodes, in order, that are not running, waiting for an executor,
  // parked or legacy-parked.
  std::vector<std::string> pendingNodes(const WorkflowState& state) const {
    std::vector<std::string> pending;
    for (const std::string& node : state.activeNodes()) {
      if (running.count(node) || awaitingExecutor.count(node) || legacyParked(state, node) ||
          state.parkedNodes().contains(node)) {
        continue;
      }
      pending.push_back(node);
    }
    return pending;
  }
};

WorkflowEngine::WorkflowEngine(WorkflowActorManager& actors, NodeExecutorRegistry& executors,
                               WorkflowExecutionLogger& logger, WorkflowDatabase& database,
                               base::Clock& clock, WorkflowLimits limits)
    : _actors(actors),
      _executors(executors),
      _logger(logger),
      _database(database),
      _clock(clock),
      _limits(limits) {
  // The registry may still hold this listener after the engine is gone. The weak pointer then
  // fails to lock, and the captured this is not touched.
  std::weak_ptr<bool> alive = _alive;
  _executors.addListener([this, alive](const std::string& nodeType) {
    if (alive.lock()) executorArrived(nodeType);
  });
}

WorkflowEngine::~WorkflowEngine() = default;

void WorkflowEngine::bindBridges(EngineBridges bridges) {
  if (_bound) throw StateError("bridges are already bound");
  _bridges = bridges;
  _bound = true;
}

WorkflowEngine::DriveState& WorkflowEngine::driveState(const std::string& instanceId) {
  // The state is held by pointer so that references to it stay valid while entries for other runs
  // are added.
  std::unique_ptr<DriveState>& state = _drives[instanceId];
  if (!state) state = std::make_unique<DriveState>();
  return *state;
}

// This may destroy the DriveState, so a reference obtained earlier must not be used after calling
// it.
void WorkflowEngine::forgetIfDone(const std::string& instanceId) {
  auto found = _drives.find(instanceId);
  if (found != _drives.end() && found->second->isForgettable()) _drives.erase(found);
}

bool WorkflowEngine::isBusy(const std::string& instanceId) const {
  auto found = _drives.find(instanceId);
  return found != _drives.end() && found->second->isBusy();
}

void WorkflowEngine::dispatch(const std::string& instanceId,
                              std::shared_ptr<const WorkflowCommand> command) {
  enqueue(instanceId, std::move(command));
  driveUntilSettled(instanceId);
}

void WorkflowEngine::enqueue(const std::string& instanceId,
                             std::shared_ptr<const WorkflowCommand> command) {
  legacyCheck(instanceId);
  const auto* failed = dynamic_cast<const NodeFailed*>(command.get());
  // A failure that carries a token is first offered to the node's retry handling. If that takes
  // it, the command itself is not applied here.
  if (failed != nullptr && failed->token()->has_value() && takeBridgeFailure(instanceId, *failed)) {
    return;
  }
  handleCommand(instanceId, command);
  // This has to follow handleCommand, because releaseAbandoned acts on the status the cancellation
  // has produced.
  if (dynamic_cast<const CancelWorkflow*>(command.get()) != nullptr) releaseAbandoned(instanceId);
}

// Commands of one run are handled one at a time: handling is synchronous
// and nothing it calls dispatches, so call order is handling order.
void WorkflowEngine::handleCommand(const std::string& instanceId,
                                   const std::shared_ptr<const WorkflowCommand>& command) {
  WorkflowActorPtr actor = _actors.getStarted(instanceId);
  // Holding the old parked set allows a comparison by pointer after the command: the same object
  // means nothing changed, and the index write is skipped.
  const Shared<ParkedNodes> before =
      actor->hasState() ? actor->currentState()->parkedNodesPtr() : nullptr;
  actor->commandHandler(command);
  if (_bridges.parkedIndex == nullptr || !actor->hasState()) return;
  // A run that ended has its parked rows dropped by finalize(), in the same
  // commit as its end: writing them here first would cost a commit more.
  if (isTerminal(actor->currentState()->status())) return;
  const Shared<ParkedNodes>& after = actor->currentState()->parkedNodesPtr();
  if (after == before) return;
  static const ParkedNodes kNone;
  _bridges.parkedIndex->update(instanceId, actor->graph().get(), before ? *before : kNone, *after);
}

void WorkflowEngine::driveUntilSettled(const std::string& instanceId, bool deferMissing) {
  DriveState& drive = driveState(instanceId);
  // Reached when something called during a drive dispatches to the same run. Its command is
  // already applied; the outer loop picks up the effect, so nodes are not run recursively.
  if (drive.driving) {
    drive.rerunRequested = true;
    return;
  }
  drive.driving = true;
  // Both flags are reset on the error path too. Otherwise the run would look as if it were being
  // driven forever, and later calls would only request a rerun.
  try {
    bool ended = false;
    do {
      drive.rerunRequested = false;
      ended = driveLoop(instanceId, deferMissing);
    } while (!ended && drive.rerunRequested);
  } catch (...) {
    drive.driving = false;
    drive.rerunRequested = false;
    forgetIfDone(instanceId);
    throw;
  }
  drive.driving = false;
  drive.rerunRequested = false;
  forgetIfDone(instanceId);
}

bool WorkflowEngine::driveLoop(const std::string& instanceId, bool deferMissing) {
  DriveState& drive = driveState(instanceId);
  while (true) {
    // Cleared before the state is read, so requests made up to now are covered by this pass and a
    // later one is still noticed.
    drive.rerunRequested = false;
    WorkflowActorPtr actor = _actors.getStarted(instanceId);
    const WorkflowStatePtr state = actor->currentState();
    const WorkflowStatus status = state->status();
    if (status == WorkflowStatus::compensating) releaseAbandoned(instanceId);
    if (isTerminal(status)) {
      // The check for open waits, approvals, callbacks and child runs reads
      // inside the end's write transaction, so it costs no read transaction
      // of its own; usually it finds none. Anything it finds is released
      // first, committed separately, because saving the end can fail and a
      // rollback could not undo a child run's cancellation: that has already
      // reached the child's journal and listeners.
      bool leftOpen = false;
      _database.transaction([&] {
        // When something is open, the transaction ends without finalizing, and the release and the
        // end follow below as separate steps.
        leftOpen = _bridges.abandoned != nullptr && _bridges.abandoned->leftOpen(instanceId);
        if (leftOpen) return;
        for (auto& running : drive.cancellations) running.second.cancel();
        finalize(*actor, *state);
      });
      if (leftOpen) {
        releaseAbandoned(instanceId);
        finalize(*actor, *state);
      }
      drive.clear();
      _actors.passivate(instanceId);
      return true;
    }
    const std::vector<std::string> pending = drive.pendingNodes(*state);
    if (pending.empty()) {
      if (drive.rerunRequested) continue;
      return false;
    }
    const std::string& node = pending.front();
    // The executor check applies only to nodes found in the graph. A deferred node leaves the
    // pending list, so the loop goes on to the next one; without deferral, a node with no executor
    // goes to runNode.
    const NodeDefinition* definition = actor->graph() ? actor->graph()->node(node) : nullptr;
    if ((deferMissing || _recoveryDepth > 0) && definition != nullptr &&
        !_executors.has(definition->type)) {
      drive.awaitingExecutor[node] = definition->type;
      continue;
    }
    drive.running.insert(node);
    CancellationSource& source = drive.cancellations[node];
    // The node must leave the running set even when runNode throws, or pendingNodes would skip it
    // from then on.
    try {
      runNode(*actor, node, *source.signal());
    } catch (...) {
      drive.stopRunning(node);
      throw;
    }
    drive.stopRunning(node);
  }
}

void WorkflowEngine::resume(const std::string& instanceId) {
  legacyCheck(instanceId);
  driveUntilSettled(instanceId, true);
}

// A counter instead of a flag lets recoveries nest. While it is above zero, each drive defers
// nodes without an executor, and it is restored when body throws.
void WorkflowEngine::duringRecovery(const std::function<void()>& body) {
  ++_recoveryDepth;
  try {
    body();
  } catch (...) {
    --_recoveryDepth;
    throw;
  }
  --_recoveryDepth;
}

void WorkflowEngine::releaseAbandoned(const std::string& instanceId) {
  WorkflowActorPtr actor = _actors.live(instanceId);
  if (!actor || !actor->hasState()) return;
  const WorkflowStatePtr state = actor->currentState();
  const bool compensating = state->status() == WorkflowStatus::compensating;
  if (!compensating && !isTerminal(state->status())) return;
  std::set<std::string> keep;
  // A compensating run still needs its active nodes, so these keep their signals and waits. An
  // ended run keeps nothing.
  if (compensating) keep.insert(state->activeNodes().begin(), state->activeNodes().end());
  DriveState& drive = driveState(instanceId);
  for (auto& [node, source] : drive.cancellations) {
    if (keep.count(node) == 0) source.cancel();
  }
  if (compensating) {
    // The guard stands after the cancellation loop, so nodes that are no longer active are
    // signalled on every call, while the bridge release happens once.
    if (drive.abandonReleased) return;
    drive.abandonReleased = true;
  }
  if (_bridges.abandoned != nullptr) _bridges.abandoned->release(instanceId, keep);
}

void WorkflowEngine::legacyCheck(const std::string& instanceId) {
  DriveState& drive = driveState(instanceId);
  if (drive.legacyNoted) return;
  WorkflowActorPtr actor = _actors.getStarted(instanceId);
  // A run without state is not marked as noted, so the check is made again once there is something
  // to read.
  if (!actor->hasState()) return;
  drive.legacyNoted = true;
  const WorkflowStatePtr state = actor->currentState();
  if (state->journalVersion() < 2) {
    for (const std::string& node : state->activeNodes()) {
      drive.legacyVisits[node] = state->visitsOf(node);
    }
    return;
  }
  forgetIfDone(instanceId);
}

// Returns true only if the failure was handled here: the node is in the graph, has a retry policy,
// and the actor accepts the failure. In all other cases the caller applies the command as usual.
bool WorkflowEngine::takeBridgeFailure(const std::string& instanceId, const NodeFailed& failed) {
  WorkflowActorPtr actor = _actors.getStarted(instanceId);
  if (!actor->graph()) return false;
  const NodeDefinition* node = actor->graph()->node(failed.node());
  if (node == nullptr || !node->retry || !actor->accepts(failed)) return false;
  handleFailure(*actor, std::chrono::nanoseconds(0), failed.errorCode, failed.kind,
                failed.errorMessage, *node);
  return true;
}

void WorkflowEngine::executorArrived(const std::string& nodeType) {
  // Run ids are collected first and resumed afterwards, because resuming can erase entries from
  // _drives, which would break the loop over it.
  std::vector<std::string> resumed;
  for (auto& [id, drive] : _drives) {
    bool removed = false;
    for (auto it = drive->awaitingExecutor.begin(); it != drive->awaitingExecutor.end();) {
      if (it->second == nodeType) {
        it = drive->awaitingExecutor.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (removed) resumed.push_back(id);
  }
  for (const std::string& id : resumed) {
    // Errors are reported per run, so one that fails to resume does not hold back the others.
    try {
      resume(id);
    } catch (const std::exception& error) {
      _observerRef->onError("resume after executor arrival", error);
    }
  }
}

}  // namespace stenza
