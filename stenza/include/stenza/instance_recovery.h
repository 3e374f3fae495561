#pragma once
// InstanceRecovery: after a boot, brings back into motion the runs the
// previous process left unfinished (row status "running", "waiting" or
// "compensating"). A run whose journal holds its start is resumed where it
// stopped: its parked-node rows are rewritten, the durable timers of its
// retries and delays and the time-outs of its open waits, approvals and
// callbacks are stored again, the signals it had already consumed are
// delivered again (the run's actor drops what it already applied), and its
// drive resumes. A run whose row exists but whose start never reached the
// journal is started again from its row. A run that cannot be started again
// is marked failed.
//
// Recovery never fails as a whole: every step catches its own errors and
// reports them to the observer; a run whose recovery failed otherwise keeps
// its row and is tried again at the next boot.
//
// Threading: use from the runtime's RunLoop thread; every reference must
// outlive the recovery.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/errors.h"
#include "stenza/execution_log.h"
#include "stenza/parked_signals.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"

namespace stenza {

class DelayManager;
class DurableTimerService;
class LoopManager;
class RetryManager;
class SubworkflowManager;
class WorkflowParkedNodeIndex;

struct RecoveryReport {
  std::vector<std::string> resumed;
  std::vector<std::string> restarted;
  std::vector<std::string> failed;
};

// A run that could not be started again; what() is the wrapped error's text.
class StartFailed : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

class InstanceRecovery {
 public:
  struct Services {
    WorkflowDatabase& database;
    WorkflowActorManager& actors;
    WorkflowEngine& engine;
    RetryManager& retries;
    DelayManager& delays;
    WorkflowExecutionLogger& logger;
    WorkflowObserver& observer;
    SubworkflowManager& children;
    LoopManager& loops;
    WaitStateManager& waits;
    ApprovalManager& approvals;
    CallbackManager& callbacks;
    WorkflowParkedNodeIndex& parkedIndex;
    DurableTimerService& timers;
    base::Clock& clock;
  };

  explicit InstanceRecovery(Services services) : _s(services) {}

  // Ids of the runs whose row is "running", "waiting" or "compensating".
  static std::set<std::string> unfinished(WorkflowDatabase& database);

  // Recovers the runs among `ids` that are still unfinished, inside the
  // engine's recovery scope. Never throws.
  RecoveryReport recover(const std::set<std::string>& ids);

 private:
  enum class Outcome { resumed, restarted };

  // Brings every resumable run's parked-node rows up to date at once; the
  // states they were written from, by run, or none when that failed.
  std::map<std::string, WorkflowStatePtr> indexParkedNodes(const std::vector<std::string>& ids);
  // `indexed` is the state the run's parked-node rows were written from, or
  // null.
  Outcome recoverOne(const std::string& id, const WorkflowStatePtr& indexed);
  // recoverOne(), with the run listed in the report's list of its outcome.
  void recoverCounted(const std::string& id, const WorkflowStatePtr& indexed,
                      RecoveryReport& result);
  // Reads the open rows with a time-out of every run once; a run reads its
  // own again when that failed or a signal table was written since.
  void readTimeoutsAhead();
  void rearmOpenTimeouts(const std::string& id);
  void restart(const std::string& id);
  void rearmTimers(const std::string& id, const WorkflowState& state);
  // The signal rows held under one token: the statuses of its wait (and the
  // wait's event type), approval and callback rows, and whether a child link
  // or loop exists.
  // The statuses of the token's wait, approval and callback rows (none
  // where there is no row).
  struct SignalRows {
    std::optional<ParkedStatus> wait;
    std::optional<std::string> waitEvent;
    std::optional<ParkedStatus> approval;
    std::optional<ParkedStatus> callback;
    bool link = false;
    bool loop = false;
  };
  SignalRows signalRowsOf(const std::string& token);
  void redeliverConsumed(const std::string& id, const WorkflowState& state);
  void redeliverToken(const std::string& token);
  void failRow(const std::string& id, const std::string& message);
  void report(std::string_view where, const std::exception& error);

  // Open rows with a time-out of the three signal tables, read at once.
  struct TimeoutsAhead {
    explicit TimeoutsAhead(WorkflowDatabase& database)
        : written(database, {"workflow_wait_states", "workflow_pending_approvals",
                             "workflow_callback_states"}) {}
    TableWriteMark written;
    ParkedSignalManager::OpenTimeouts waits;
    ParkedSignalManager::OpenTimeouts approvals;
    ParkedSignalManager::OpenTimeouts callbacks;
  };

  Services _s;
  std::unique_ptr<TimeoutsAhead> _timeouts;
};

}  // namespace stenza
