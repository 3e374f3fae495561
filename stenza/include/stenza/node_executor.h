#pragma once
// NodeExecutor: the one interface through which every node type of a
// workflow graph is carried out — the built-in types and the ones a host
// application brings. The node runner looks an executor up by the node's
// type, calls execute() once per activation and turns the result into a
// command for the run. An executor answers with exactly one of five results;
// a thrown exception counts as a failure of kind internal (the runner turns
// it into a FailedResult).
//
// Threading: executors run on the engine's RunLoop thread, one node of a run
// at a time. Results are plain values.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/failure_kind.h"
#include "stenza/node_type_rules.h"

namespace stenza {

class ExecutorContext;

// The node is done; the run follows the outgoing edges of `handle`.
struct CompletedResult {
  base::Json output = base::Json::object();
  std::string handle = "default";
};

// The node failed; its retry policy decides between a retry and a failure.
struct FailedResult {
  std::string message;
  FailureKind kind = FailureKind::internal;
  // A dotted error code such as "secret.unresolved".
  std::optional<std::string> code;
};

// The node parks until a signal (approval, event, callback, timer, child run)
// resumes it. The signal must be registered before the result is returned.
struct WaitingResult {
  base::Json output = base::Json::object();
  // The deadline shown for the parked node.
  std::optional<base::WallTime> until;

  // The output's "kind": "external" when absent; throws TypeError when it is
  // present and not a text.
  std::string waitKind() const;
  // The first of "approvalId", "waitId", "childInstanceId" that is present;
  // nullopt when none is, or when that first one is not a text.
  std::optional<std::string> signalReference() const;
};

// The node is done and the run follows the edges of every listed handle.
struct FanOutResult {
  base::Json output = base::Json::object();
  std::vector<std::string> handles;
};

// The node cannot run yet: what it works on is held by its host for a
// while (a store busy with a long job). Nothing is counted or recorded as a
// failure; the node runs again, at the same attempt, after `after`, or
// earlier when the host calls WorkflowEngine::runDeferred().
struct DeferredResult {
  // Why, for the run's log.
  std::string reason;
  base::Duration after = std::chrono::seconds(60);
};

using NodeExecutorResult =
    std::variant<CompletedResult, FailedResult, WaitingResult, FanOutResult, DeferredResult>;

class NodeExecutor {
 public:
  virtual ~NodeExecutor() = default;

  // The node type served: an upper-case word with underscores, "TOOL_INVOKE".
  virtual std::string nodeType() const = 0;
  // Carries out one activation of one node. Outputs are JSON objects. An
  // executor that registers something for its activation keys it by
  // context.activationId, so that a repeated execution after a restart finds
  // it again.
  virtual NodeExecutorResult execute(const ExecutorContext& context) = 0;
};

// An executor that also tells the definition checker how to check nodes of
// its type.
class ValidatingNodeExecutor : public NodeExecutor {
 public:
  // The rule set, whose nodeType() equals this executor's.
  virtual NodeTypeRulesPtr rules() const = 0;
};

using NodeExecutorPtr = std::shared_ptr<NodeExecutor>;

// Cancellation of one node execution. The source completes once; its signal
// is created on first use and stays the same object.
class CancellationSignal {
 public:
  bool isCancelled() const { return _cancelled; }

 private:
  friend class CancellationSource;
  bool _cancelled = false;
};

class CancellationSource {
 public:
  // Completes the source; a second call does nothing. Returns whether this
  // call completed it.
  bool cancel();
  bool isCancelled() const { return _signal && _signal->isCancelled(); }
  const std::shared_ptr<CancellationSignal>& signal();

 private:
  std::shared_ptr<CancellationSignal> _signal;
};

}  // namespace stenza
