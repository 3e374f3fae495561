#pragma once
// Durable timers: everything the engine must do later (the end of a DELAY,
// the next attempt of a failed node, the deadline of a wait) is an entry of
// the durable queue "workflow-timers", due at a time and kept across
// restarts. DurableTimerService stores timers and fires the due ones: a
// one-second poll, plus an in-process timer for deadlines within the next
// hour. A fired timer goes to the fire handler, which hands it to the
// managers that own its kind; a handler that fails dead-letters its entry
// and the other due timers still fire. A handler that fails with a
// transient error (the database busy or locked) is tried again later, with
// a doubling back-off, before its entry is dead-lettered. Scheduling an id
// again replaces the earlier timer.
//
// DelayManager and RetryManager turn their timers into DelayExpired and
// RetryNodeFired commands for the run, sent through the engine.
//
// Threading: use from the runtime's RunLoop thread; drains never overlap.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "holdra/queue.h"
#include "stenza/executor_context.h"
#include "stenza/workflow_engine.h"

namespace stenza {

// The kinds of timer the engine stores, each owned by one manager. The
// stored form is the word below (a timer's "_kind"); `other` stands for a
// word no manager owns and is never stored from here.
enum class TimerKind { wait, approval, callback, delay, nodeRetry, other };

// The stored word ("node-retry"); "" for other.
std::string_view toString(TimerKind kind);
// The kind whose word equals the text; other for any other text.
TimerKind timerKindByName(std::string_view word);

class DurableTimerService {
 public:
  // Called with a fired timer's kind and payload (without "_kind"/"_id").
  using FireHandler = std::function<void(const std::string& kind, const base::Json& payload)>;
  // Told of every failure a drain swallows; may be null.
  using ErrorReporter = std::function<void(const std::string& kind, const base::Json& payload,
                                           const std::exception& error)>;
  static constexpr base::Duration kPollPeriod{1000};
  static constexpr base::Duration kArmWithin{3600 * 1000};
  // Tries again after a transient failure: 1 s, 2 s, 4 s, 8 s, 16 s.
  static constexpr int kTransientRetries = 5;
  static constexpr base::Duration kTransientBackOff{1000};

  // The queue and loop must outlive the service.
  DurableTimerService(holdra::Queue& queue, base::RunLoop& loop, FireHandler onFire,
                      ErrorReporter onError = nullptr);
  ~DurableTimerService();
  DurableTimerService(const DurableTimerService&) = delete;
  DurableTimerService& operator=(const DurableTimerService&) = delete;

  // Stores the timer (payload: "_kind", "_id", then the given entries) and,
  // when started and due within an hour, arms an in-process timer for it.
  // Throws the storage's error; nothing is armed then.
  void schedule(const std::string& timerId, const std::string& kind, const base::Json& payload,
                base::WallTime due);
  // Lists the ids of the timers stored and not yet fired.
  using PendingList = std::function<std::set<std::string>()>;
  void setPendingList(PendingList list) { _pendingList = std::move(list); }
  // Runs the body; a timer it schedules whose id is still pending keeps the
  // stored one. Recovery stores timers again from times read back from
  // texts; a timer that survived keeps its own exact instant.
  void restoring(const std::function<void()>& body);
  // Runs the body with the pending ids read once, for every restoring() call
  // inside it; the list follows what the service stores and fires meanwhile.
  void restoringMany(const std::function<void()>& body);
  // Starts the poll (restarting it when running).
  void start();
  // Stops the poll and every in-process timer.
  void stop();
  // Fires every due timer now, one after another.
  void drain();

 private:
  void drainLoop();
  void cancelArmed(const std::string& timerId);
  bool isPending(const std::string& timerId) const;
  void retryLater(const std::string& timerId, const std::string& kind, const base::Json& payload);

  holdra::Queue& _queue;
  base::RunLoop& _loop;
  FireHandler _onFire;
  ErrorReporter _onError;
  std::optional<base::RunLoop::TimerId> _poll;
  std::map<std::string, base::RunLoop::TimerId> _armed;
  // Transient failures so far of timers being tried again.
  std::map<std::string, int> _transientFailures;
  bool _draining = false;
  bool _drainAgain = false;
  PendingList _pendingList;
  bool _restoring = false;
  // Ids of the timers still pending, while restoringMany() runs.
  std::optional<std::set<std::string>> _pending;
};

// DELAY nodes and every executor that waits until a time.
class DelayManager final : public DelayScheduler {
 public:
  DelayManager(DurableTimerService& timers, WorkflowEngine& engine)
      : _timers(timers), _engine(engine) {}
  // The timer "delay-<activationId>" of kind "delay".
  void schedule(const std::string& activationId, base::WallTime due, const std::string& instanceId,
                const std::string& nodeId) override;
  // Kind "delay": DelayExpired with the activation id as token; other kinds
  // are ignored. Throws for a malformed payload.
  void onTimerFire(TimerKind kind, const base::Json& payload);

 private:
  DurableTimerService& _timers;
  WorkflowEngine& _engine;
};

// Retries of failed nodes.
class RetryManager final : public RetryTimers {
 public:
  RetryManager(DurableTimerService& timers, WorkflowEngine& engine)
      : _timers(timers), _engine(engine) {}
  // The timer "retry-<instanceId>-<nodeId>-<attempt>" of kind "node-retry".
  void scheduleRetry(const std::string& instanceId, const std::string& nodeId, std::int64_t attempt,
                     base::WallTime due) override;
  // Kind "node-retry": RetryNodeFired; other kinds are ignored.
  void onTimerFire(TimerKind kind, const base::Json& payload);

 private:
  DurableTimerService& _timers;
  WorkflowEngine& _engine;
};

}  // namespace stenza
