#pragma once
// ScheduleTriggerActivator: SCHEDULE_TRIGGER nodes start a run of their
// workflow at every tick of their cron schedule. Each trigger keeps a cursor
// in workflow_trigger_states — the last tick dealt with — so that ticks
// missed while the runtime was down are caught up at the next activation
// ("missed": "once" starts one late run for the latest missed tick, "skip"
// starts none), and a 60-second sweep catches up ticks whose callback failed
// or came late. Runs carry the idempotency key
// "schedule:<workflow>:<node>:<tick UTC>", so a tick started by its callback
// and by a catch-up makes one run.
//
// WorkflowScheduler starts runs from the enabled rows of workflow_schedules.
//
// Threading: use from the engine's RunLoop thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "stenza/cron.h"
#include "stenza/execution_log.h"
#include "stenza/run_starter.h"
#include "stenza/trigger_activator.h"
#include "stenza/workflow_database.h"

namespace stenza {

namespace detail {
class CronTicker;
}

class ScheduleTriggerActivator final : public ValidatingTriggerActivator {
 public:
  static constexpr std::chrono::seconds kSweepInterval{60};
  static constexpr std::chrono::seconds kSweepSlack{5};

  // Everything must outlive the activator; observer may be null.
  ScheduleTriggerActivator(RunStarter& starter, WorkflowDatabase& database, base::RunLoop& loop,
                           WorkflowObserver* observer = nullptr);
  ~ScheduleTriggerActivator() override;

  std::string nodeType() const override { return "SCHEDULE_TRIGGER"; }
  NodeTypeRulesPtr rules() const override;
  void activate(const base::Json& config, const std::string& triggerNodeId,
                const std::string& workflowId) override;
  void deactivate(const std::string& triggerNodeId, const std::string& workflowId) override;
  void shutdown() override;

  // The stored cursor of a trigger; nullopt when there is none or it does not
  // read.
  std::optional<base::WallTime> readCursor(const std::string& workflowId,
                                           const std::string& triggerNodeId);

 private:
  enum class Missed { skip, once };
  struct Armed {
    std::string workflowId;
    std::string triggerNodeId;
    CronSchedule schedule;
    Missed missed;
  };

  void fire(const std::string& key);
  void catchUp(const Armed& armed, std::chrono::seconds slack);
  void sweep();
  void runPendingCatchUps();
  void startRun(const std::string& workflowId, const std::string& triggerNodeId,
                base::WallTime tick, bool late);
  void writeCursor(const std::string& workflowId, const std::string& triggerNodeId,
                   base::WallTime time);
  void cancelTask(const std::string& key);

  RunStarter& _starter;
  WorkflowDatabase& _database;
  base::RunLoop& _loop;
  WorkflowObserver* _observer;
  std::unique_ptr<detail::CronTicker> _ticker;
  std::map<std::string, std::uint64_t> _tasks;
  std::map<std::string, Armed> _armed;
  std::map<std::string, base::WallTime> _lastFire;
  std::optional<base::RunLoop::TimerId> _sweep;
  // Keys whose activation catch-up is posted; run together in one
  // transaction, so a boot with many triggers writes their cursors at once.
  std::vector<std::string> _pendingCatchUps;
  bool _closing = false;
};

class WorkflowScheduler {
 public:
  // Everything must outlive the scheduler; observer may be null.
  WorkflowScheduler(WorkflowDatabase& database, RunStarter& starter, base::RunLoop& loop,
                    WorkflowObserver* observer = nullptr);
  ~WorkflowScheduler();

  // Arms every enabled row, in the order read. A row whose cron text does not
  // parse is skipped and written to the developer log.
  void boot();
  void shutdown();

 private:
  void arm(const std::string& scheduleId, const std::string& cronExpression);
  void fire(const std::string& scheduleId);

  WorkflowDatabase& _database;
  RunStarter& _starter;
  base::RunLoop& _loop;
  WorkflowObserver* _observer;
  std::unique_ptr<detail::CronTicker> _ticker;
  std::map<std::string, std::uint64_t> _tasks;
};

}  // namespace stenza
