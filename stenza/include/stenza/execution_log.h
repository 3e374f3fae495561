#pragma once
// The execution log: every step of every run becomes a row of
// workflow_execution_logs and, once the row is written, an event on an
// in-process broadcast stream that the runner, sub-workflows and
// cross-workflow triggers listen to. A failed insert publishes nothing.
//
// WorkflowObserver is the engine's observer hook; the no-op observer is the
// only one.
//
// Threading: use from the RunLoop's thread; events are delivered on it after
// log() returns.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/broadcast.h"
#include "stenza/workflow_database.h"

namespace stenza {

struct WorkflowExecutionEvent {
  std::string instanceId;
  std::string status;
  std::optional<base::Json> data;
  std::optional<std::string> errorMessage;
  base::WallTime timestamp;

  // True for the run-end statuses: completed, failed, cancelled,
  // compensated, compensation_failed.
  bool isTerminal() const;
};

// What may reach the log of a value; the runtime installs the one that
// changes nothing.
class RedactionPolicy {
 public:
  virtual ~RedactionPolicy() = default;
  virtual base::Json redact(const base::Json& value) const { return value; }
  virtual std::string redactText(const std::string& text) const { return text; }
};

struct LogEntry {
  std::optional<std::string> nodeId;
  std::optional<std::string> nodeType;
  std::optional<base::Json> input;
  std::optional<base::Json> output;
  std::optional<std::string> errorMessage;
  // Written as whole milliseconds, the rest dropped.
  std::optional<std::chrono::nanoseconds> duration;
};

class WorkflowExecutionLogger {
 public:
  // The database, clock and loop must outlive the logger; policy may be null
  // (nothing redacted).
  WorkflowExecutionLogger(WorkflowDatabase& database, base::Clock& clock, base::RunLoop& loop,
                          std::shared_ptr<const RedactionPolicy> policy = nullptr);

  // Writes the row, then publishes the event; returns the row id. Throws
  // when the insert fails (then nothing is published).
  std::int64_t log(const std::string& instanceId, const std::string& status,
                   const LogEntry& entry = {});

  Broadcast<WorkflowExecutionEvent>& events() { return _events; }
  void dispose() { _events.close(); }

 private:
  WorkflowDatabase& _database;
  base::Clock& _clock;
  std::shared_ptr<const RedactionPolicy> _policy;
  Broadcast<WorkflowExecutionEvent> _events;
};

// What the engine tells an observer about its work, besides failures.
struct ObservabilityEvent {
  virtual ~ObservabilityEvent() = default;
  std::string instanceId;
  base::WallTime timestamp;
};

// A node's executor is about to run.
struct NodeExecStart final : ObservabilityEvent {
  std::string nodeId;
  std::string nodeType;
};

// A node's executor returned (or threw).
struct NodeExecEnd final : ObservabilityEvent {
  std::string nodeId;
  std::string nodeType;
  // "completed", "failed", "waiting" or "fanout".
  std::string outcome;
  std::chrono::nanoseconds duration{0};
};

class WorkflowObserver {
 public:
  virtual ~WorkflowObserver() = default;
  // A failure that background work swallowed (trigger fires, catch-ups,
  // recovery steps, dead-lettered timers).
  virtual void onError(std::string_view /*where*/, const std::exception& /*error*/) {}
  virtual void onEvent(const ObservabilityEvent& /*event*/) {}
};

class NoopObserver final : public WorkflowObserver {};

// The runtime's observer: swallowed failures go to the developer log
// (logger "stenza") as warnings; observability events are ignored.
class DeveloperLogObserver final : public WorkflowObserver {
 public:
  void onError(std::string_view where, const std::exception& error) override;
};

}  // namespace stenza
