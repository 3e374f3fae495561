#pragma once
// WorkflowRunner: starts a registered workflow by name or id and waits for
// runs to end. runWorkflow() hands back a handle whose event stream carries
// the run's execution events from its start up to and including the first
// terminal one; awaitWorkflow() reports a run's outcome once it has a
// terminal status.
//
// Threading: use from the runtime's RunLoop thread; events and completions
// arrive on it. Every reference must outlive the runner.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "stenza/broadcast.h"
#include "stenza/execution_log.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_registry.h"
#include "stenza/workflow_starter.h"
#include "stenza/workflow_status.h"

namespace stenza {

struct WorkflowOutcome {
  WorkflowStatus status = WorkflowStatus::running;
  std::optional<std::string> errorMessage;
  bool operator==(const WorkflowOutcome&) const = default;
};

// A single-listener stream of one run's execution events. Events that
// arrive before listen() are kept and handed over first. The stream closes
// after the run's first terminal event, or when cancelled.
class RunEventStream {
 public:
  using Listener = std::function<void(const WorkflowExecutionEvent&)>;

  // Sets the listener (once) and the call made when the stream closes; both
  // may be called before listen() returns.
  void listen(Listener onEvent, std::function<void()> onClosed = nullptr);
  // Ends the subscription; nothing more is delivered.
  void cancel();
  bool isClosed() const { return _closed; }

  // Used by the runner.
  void attach(Subscription subscription) { _subscription = std::move(subscription); }
  void add(const WorkflowExecutionEvent& event);
  void close();

 private:
  Listener _listener;
  std::function<void()> _onClosed;
  std::vector<WorkflowExecutionEvent> _buffer;
  Subscription _subscription;
  bool _closed = false;
};

struct WorkflowRunHandle {
  std::string instanceId;
  std::shared_ptr<RunEventStream> events;
};

class WorkflowRunner {
 public:
  using OutcomeCallback = std::function<void(base::Result<WorkflowOutcome>)>;

  WorkflowRunner(WorkflowRegistry& registry, WorkflowStarter& starter,
                 WorkflowExecutionLogger& logger, WorkflowDatabase& database)
      : _registry(registry), _starter(starter), _logger(logger), _database(database) {}

  // Starts a run of the workflow with that name (or, failing that, id), or
  // returns the run its idempotency key already started. Throws
  // ArgumentError "No workflow registered with name or id "<text>"."
  // and the starter's errors.
  WorkflowRunHandle runWorkflow(const std::string& nameOrId,
                                const std::optional<std::string>& correlationKey,
                                const std::optional<std::string>& idempotencyKey,
                                const base::Json& inputs);

  // Calls `done` once with the run's outcome when it has a terminal status
  // (at once when it already has one). Fails with code "notFound" when no
  // run has that id, and "invalidOutputs" when the stored outputs are not a
  // JSON object.
  void awaitWorkflow(const std::string& instanceId, OutcomeCallback done);

  // The run's stored outcome, or none when it has no row. Throws StateError
  // when the row's outputs are not a JSON object.
  std::optional<WorkflowOutcome> readOutcome(const std::string& instanceId);

 private:
  std::string resolve(const std::string& nameOrId);
  WorkflowRunHandle follow(const std::string& instanceId);

  WorkflowRegistry& _registry;
  WorkflowStarter& _starter;
  WorkflowExecutionLogger& _logger;
  WorkflowDatabase& _database;
};

// The outcome an execution event stands for: its status word as a status
// (running for a word that is not a run end) and its error message.
WorkflowOutcome outcomeOfEvent(const WorkflowExecutionEvent& event);

}  // namespace stenza
