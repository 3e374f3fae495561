#pragma once
// WorkflowEngine: moves workflow runs forward. Every change to a run arrives
// as a command through dispatch(); the command is handed to the run's actor
// (one command at a time per run, in call order), and then the run is
// driven: its pending nodes run one after another through their executors,
// each result becomes the next command, until nothing of the run can
// proceed now. A run that reached a terminal status is finalized (its row,
// outputs and log line) and dropped from memory.
//
// The engine polls nothing: a run is driven only when a command arrives for
// it, when an executor it waits for is registered, or by recovery.
//
// Hooks that later parts of the engine fill (retry timers, the parked-node
// index, release of abandoned waits and child runs) are interfaces given
// through bindBridges(); each may be left null.
//
// Threading: use from the runtime's one RunLoop thread. Executors run
// synchronously inside dispatch(); a dispatch for a run whose drive is in
// progress returns once its command is handled, and the drive makes one
// more pass.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/execution_log.h"
#include "stenza/executor_context.h"
#include "stenza/node_executor.h"
#include "stenza/node_executor_registry.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_limits.h"

namespace stenza {

// Schedules the durable timer that fires a scheduled retry.
class RetryTimers {
 public:
  virtual ~RetryTimers() = default;
  virtual void scheduleRetry(const std::string& instanceId, const std::string& nodeId,
                             std::int64_t attempt, base::WallTime due) = 0;
};

// Keeps the rows of workflow_parked_nodes in step with a run's parked map.
class ParkedNodeIndex {
 public:
  virtual ~ParkedNodeIndex() = default;
  virtual void update(const std::string& instanceId, const WorkflowGraph* graph,
                      const ParkedNodes& before, const ParkedNodes& after) = 0;
};

// Cancels what nodes outside `keep` waited for (waits, approvals, callbacks,
// child runs) once their run ended or began compensating.
class AbandonedWork {
 public:
  virtual ~AbandonedWork() = default;
  virtual void release(const std::string& instanceId, const std::set<std::string>& keep) = 0;
  // Whether release() would find anything of the run to cancel: an open
  // wait, approval or callback, or an active child run.
  virtual bool leftOpen(const std::string& instanceId) = 0;
};

struct EngineBridges {
  RetryTimers* retries = nullptr;
  ParkedNodeIndex* parkedIndex = nullptr;
  AbandonedWork* abandoned = nullptr;
  DelayScheduler* delays = nullptr;
  // Offered to executors through their context.
  WaitStateManager* waits = nullptr;
  ApprovalManager* approvals = nullptr;
  CallbackManager* callbacks = nullptr;
};

class WorkflowEngine {
 public:
  // Every reference must outlive the engine. Registers the engine as a
  // listener of the registry (a newly registered type resumes the runs that
  // waited for it).
  WorkflowEngine(WorkflowActorManager& actors, NodeExecutorRegistry& executors,
                 WorkflowExecutionLogger& logger, WorkflowDatabase& database, base::Clock& clock,
                 WorkflowLimits limits = {});
  ~WorkflowEngine();
  WorkflowEngine(const WorkflowEngine&) = delete;
  WorkflowEngine& operator=(const WorkflowEngine&) = delete;

  // Sets the hooks, once. Throws StateError "bridges are already bound" on
  // a second call.
  void bindBridges(EngineBridges bridges);

  // Hands the command to the run's actor, then drives the run. Throws the
  // command's own failure (later commands of the run are not held up) and
  // the drive's state errors.
  void dispatch(const std::string& instanceId, std::shared_ptr<const WorkflowCommand> command);
  // Hands the command to the run's actor without driving.
  void enqueue(const std::string& instanceId, std::shared_ptr<const WorkflowCommand> command);
  // Drives the run until nothing of it can proceed. With deferMissing, a
  // node whose type has no executor waits for one instead of failing.
  void driveUntilSettled(const std::string& instanceId, bool deferMissing = false);
  // The old-journal check, then a drive that defers missing executors.
  void resume(const std::string& instanceId);
  // Runs the body with recovery marked: drives inside it defer missing
  // executors.
  void duringRecovery(const std::function<void()>& body);
  // Runs the nodes deferred since the last call (DeferredResult), in the
  // order they were deferred; a node that ran since (its own timer) is left
  // alone. Throws a run's failure after the rest have run.
  void runDeferred();
  // Whether nodes wait for runDeferred().
  bool hasDeferred() const { return !_deferred.empty(); }

  // A drive of the run is in progress or one of its nodes runs.
  bool isBusy(const std::string& instanceId) const;
  // Whether the engine keeps any bookkeeping for the run (for tests and
  // the maintenance pass: a finished run leaves none).
  bool tracks(const std::string& instanceId) const { return _drives.count(instanceId) != 0; }

  // Where node executions and swallowed failures are reported; null puts
  // back the one that does nothing. Must outlive the engine.
  void setObserver(WorkflowObserver* observer) { _observerRef = observer ? observer : &_observer; }
  WorkflowObserver& observer() { return *_observerRef; }

  WorkflowActorManager& actors() { return _actors; }
  const WorkflowLimits& limits() const { return _limits; }

 private:
  struct DriveState;

  DriveState& driveState(const std::string& instanceId);
  void forgetIfDone(const std::string& instanceId);
  void handleCommand(const std::string& instanceId,
                     const std::shared_ptr<const WorkflowCommand>& command);
  bool driveLoop(const std::string& instanceId, bool deferMissing);
  void releaseAbandoned(const std::string& instanceId);
  void legacyCheck(const std::string& instanceId);
  bool takeBridgeFailure(const std::string& instanceId, const NodeFailed& failed);
  void executorArrived(const std::string& nodeType);
  void finalize(WorkflowActor& actor, const WorkflowState& state);
  void runNode(WorkflowActor& actor, const std::string& nodeId, const CancellationSignal& signal);
  void defer(WorkflowActor& actor, const NodeDefinition& node, const DeferredResult& deferred);
  void handleFailure(WorkflowActor& actor, std::chrono::nanoseconds duration,
                     const std::optional<std::string>& code, FailureKind kind,
                     const std::string& message, const NodeDefinition& node);

  WorkflowActorManager& _actors;
  NodeExecutorRegistry& _executors;
  WorkflowExecutionLogger& _logger;
  WorkflowDatabase& _database;
  base::Clock& _clock;
  const WorkflowLimits _limits;
  NoopObserver _observer;
  WorkflowObserver* _observerRef = &_observer;
  EngineBridges _bridges;
  bool _bound = false;
  int _recoveryDepth = 0;
  std::map<std::string, std::unique_ptr<DriveState>, std::less<>> _drives;
  // The nodes deferred, in order: run, node, attempt.
  struct Deferred {
    std::string instanceId;
    std::string nodeId;
    std::int64_t attempt = 0;
  };
  std::vector<Deferred> _deferred;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace stenza
