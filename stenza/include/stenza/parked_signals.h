#pragma once
// Parked signals: what a run waits for from outside itself — an event with a
// correlation key (WaitStateManager), a person's decision (ApprovalManager)
// or a callback (CallbackManager). Each signal is one row of its table, keyed
// by the activation id of the node that registered it, which is also the
// token the node parks under. A row leaves its open status exactly once,
// through one UPDATE conditioned on that status (a claim); only the caller
// whose claim changed the row sends the run its resume command, so a
// delivery, a decision, a time-out and a cancellation racing for one row
// take effect once. Time-outs are durable timers "<kind>-<id>".
//
// Threading: use from the runtime's RunLoop thread; every reference must
// outlive the manager.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/coordination_rows.h"
#include "stenza/durable_timers.h"
#include "stenza/schema.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"

namespace stenza {

class ParkedSignalManager {
 public:
  ParkedSignalManager(WorkflowDatabase& database, DurableTimerService& timers,
                      WorkflowEngine& engine, base::Clock& clock)
      : _database(database), _timers(timers), _engine(engine), _clock(clock) {}
  virtual ~ParkedSignalManager() = default;
  ParkedSignalManager(const ParkedSignalManager&) = delete;
  ParkedSignalManager& operator=(const ParkedSignalManager&) = delete;

  // A time-out of this manager's kind expires its row; other kinds are
  // ignored. Throws for a payload without a text "id".
  void onTimerFire(TimerKind kind, const base::Json& payload);
  // Claims an open row as "expired" and, when claimed, resumes its node.
  void expire(const std::string& id);
  // Sends the run the resume command of a closed row (none for an open,
  // cancelled or missing one) and waits until the run settled.
  void dispatchResume(const std::string& id);
  // Marks "cancelled" every open row of the run whose node is not kept.
  // Returns the number of rows cancelled.
  int cancelPendingFor(const std::string& instanceId, const std::set<std::string>& keep);
  // Stores again the time-out timer of every open row of the run that has
  // one (after a restart, so that a timer whose fire failed is not lost).
  void rearmOpen(const std::string& instanceId);
  // Open rows with a time-out (id, stored time-out) of every run, by run.
  using OpenTimeouts = std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>>;
  OpenTimeouts openTimeoutsByRun();
  // Does what rearmOpen() does, for rows read ahead.
  void rearm(const std::vector<std::pair<std::string, std::int64_t>>& rows);

  const TableSpec& table() const { return _table(); }
  // Whether a row in this status sends its run a resume command: it was
  // closed by a delivery, a decision or a time-out, not cancelled.
  virtual bool resumesOn(ParkedStatus status) const = 0;

 protected:
  struct Resume {
    std::string instanceId;
    std::shared_ptr<const WorkflowCommand> command;
  };

  virtual const TableSpec& _table() const = 0;
  virtual ParkedStatus openStatus() const = 0;
  virtual TimerKind timerKind() const = 0;
  // The resume command of the row's current status, or none.
  virtual std::optional<Resume> resumeCommandFor(const std::string& id) = 0;
  virtual void afterResume(const std::string& /*id*/) {}

  // The row's status and time-out, when the row exists.
  std::optional<std::pair<ParkedStatus, OptionalTime>> statusOf(const std::string& id);
  // Re-arms the time-out of an existing open row.
  void armTimeout(const std::string& id, ParkedStatus status, const OptionalTime& timeoutAt);
  // Writes the values only while the row is open, and deletes the
  // parked-node row of the node parked on it in the same commit; true when
  // the row changed.
  bool claim(const std::string& id, const WriteValues& values);
  base::WallTime now() const { return _clock.now(); }

  WorkflowDatabase& _database;
  DurableTimerService& _timers;
  WorkflowEngine& _engine;
  base::Clock& _clock;
};

class WaitStateManager final : public ParkedSignalManager {
 public:
  using ParkedSignalManager::ParkedSignalManager;
  static constexpr ParkedStatus kOpen = ParkedStatus::pending;

  // The wait's id; an existing row (same activation) keeps its values and
  // has its time-out re-armed.
  std::string registerWait(const std::string& correlationKey, const std::string& eventType,
                           const std::string& id, const std::string& instanceId,
                           const std::string& nodeId, const OptionalTime& timeoutAt);
  // Resolves every pending wait on the type and key with the body and
  // resumes each claimed one. Returns the number of waits claimed (0 when
  // nobody took the event). Throws StateError for a type or key longer than
  // the table holds, before any row changes.
  int deliverEvent(const base::Json& body, const std::string& correlationKey,
                   const std::string& eventType);
  // Claims the wait as "resolved" with the body; true when claimed.
  bool resolve(const std::string& id, const base::Json& body);
  std::optional<WorkflowWaitState> rowById(const std::string& id);
  bool resumesOn(ParkedStatus status) const override;

 protected:
  const TableSpec& _table() const override { return tables::workflowWaitStates(); }
  ParkedStatus openStatus() const override { return kOpen; }
  TimerKind timerKind() const override { return TimerKind::wait; }
  std::optional<Resume> resumeCommandFor(const std::string& id) override;
};

class ApprovalManager final : public ParkedSignalManager {
 public:
  using ParkedSignalManager::ParkedSignalManager;
  static constexpr ParkedStatus kOpen = ParkedStatus::pending;
  static constexpr const char* kDefaultTitle = "Approval required";

  // The approval's id; an existing row keeps its values. A title or
  // details too long for the table are cut to fit.
  std::string create(const std::string& approverGroup, const OptionalText& details,
                     const std::string& id, const std::string& instanceId,
                     const std::string& nodeId, const OptionalTime& timeoutAt,
                     const std::string& title = kDefaultTitle);
  // True when the approval was still pending (the run then continues on
  // "approved"/"rejected"); false otherwise. Throws StateError for a
  // decidedBy longer than the table holds, before any row changes.
  bool approve(const std::string& id, const std::string& decidedBy);
  bool reject(const std::string& id, const std::string& decidedBy);
  // Pending approvals, latest request first, equal times by id descending.
  std::vector<WorkflowPendingApproval> listPending();
  std::optional<WorkflowPendingApproval> rowById(const std::string& id);
  bool resumesOn(ParkedStatus status) const override;

 protected:
  const TableSpec& _table() const override { return tables::workflowPendingApprovals(); }
  ParkedStatus openStatus() const override { return kOpen; }
  TimerKind timerKind() const override { return TimerKind::approval; }
  std::optional<Resume> resumeCommandFor(const std::string& id) override;

 private:
  bool decide(const std::string& id, ParkedStatus decision, const std::string& decidedBy);
};

class CallbackManager final : public ParkedSignalManager {
 public:
  CallbackManager(WorkflowDatabase& database, DurableTimerService& timers, WorkflowEngine& engine,
                  base::Clock& clock, WaitStateManager& waits)
      : ParkedSignalManager(database, timers, engine, clock), _waits(waits) {}
  static constexpr ParkedStatus kOpen = ParkedStatus::registered;

  // (callback id, token); an existing row keeps its token.
  std::pair<std::string, std::string> registerCallback(const std::string& id,
                                                       const std::string& instanceId,
                                                       const std::string& nodeId,
                                                       base::WallTime timeoutAt);
  // The body of a resolved callback (an empty map when it has none), else
  // none.
  std::optional<base::Json> deliveredBody(const std::string& callbackId);
  // Resolves the registered callback with that token and resumes what
  // waits for it; false when no registered callback has the token.
  bool deliver(const std::string& token, const base::Json& body);
  std::optional<WorkflowCallbackState> rowById(const std::string& id);
  bool resumesOn(ParkedStatus status) const override;

 protected:
  const TableSpec& _table() const override { return tables::workflowCallbackStates(); }
  ParkedStatus openStatus() const override { return kOpen; }
  TimerKind timerKind() const override { return TimerKind::callback; }
  std::optional<Resume> resumeCommandFor(const std::string& id) override;
  void afterResume(const std::string& id) override;

 private:
  WaitStateManager& _waits;
};

// Cancels the open signals of a run that ended or began compensating, in
// one transaction over the three tables.
class AbandonedSignals final : public AbandonedWork {
 public:
  AbandonedSignals(WorkflowDatabase& database, WaitStateManager& waits, ApprovalManager& approvals,
                   CallbackManager& callbacks)
      : _database(database), _waits(waits), _approvals(approvals), _callbacks(callbacks) {}
  void release(const std::string& instanceId, const std::set<std::string>& keep) override;
  bool leftOpen(const std::string& instanceId) override { return anyOpen(instanceId); }

 private:
  // Whether the run has an open row in one of the three tables.
  bool anyOpen(const std::string& instanceId);

  WorkflowDatabase& _database;
  WaitStateManager& _waits;
  ApprovalManager& _approvals;
  CallbackManager& _callbacks;
};

}  // namespace stenza
