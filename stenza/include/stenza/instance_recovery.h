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

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/errors.h"
#include "stenza/execution_log.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"

namespace stenza {

class ApprovalManager;
class CallbackManager;
class DelayManager;
class DurableTimerService;
class LoopManager;
class RetryManager;
class SubworkflowManager;
class WaitStateManager;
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

  Outcome recoverOne(const std::string& id);
  void restart(const std::string& id);
  void rearmTimers(const std::string& id, const WorkflowState& state);
  void redeliverConsumed(const std::string& id, const WorkflowState& state);
  void failRow(const std::string& id, const std::string& message);
  void report(std::string_view where, const std::exception& error);

  Services _s;
};

}  // namespace stenza
