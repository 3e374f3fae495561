#pragma once
// ExecutorContext: everything one node execution may use — the node, the run's
// data (WorkflowContext), the template resolver and secret scope made for this
// node, and the engine's services. The node runner builds one per execution;
// executors receive it read-only.
//
// The services are pointers: the runner fills them, a test fills what the
// executor under test needs, and every one may be null where nothing uses it.
//
// Threading: private to one node execution on the engine's RunLoop thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/node_executor.h"
#include "stenza/secret_scope.h"
#include "stenza/template_resolver.h"
#include "stenza/workflow_context.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_limits.h"

namespace stenza {

class WaitStateManager;
class ApprovalManager;
class CallbackManager;
class WorkflowExecutionLogger;
class WorkflowObserver;
class WorkflowDatabase;
class LoopDetector;
class EgressClient;

// What DELAY (and any executor that waits until a time) asks of the delay
// timers: store a durable timer for the activation, due at `due`, that
// resumes the node. Returns once the timer is stored; throws when it cannot
// be.
class DelayScheduler {
 public:
  virtual ~DelayScheduler() = default;
  virtual void schedule(const std::string& activationId, base::WallTime due,
                        const std::string& instanceId, const std::string& nodeId) = 0;
};

class ExecutorContext {
 public:
  std::string instanceId;
  // This activation of the node (instance, node, visit, retry attempt).
  std::string activationId;
  // This visit of the node: shared by all retries of the visit.
  std::string visitId;
  NodeDefinition node;
  std::shared_ptr<const WorkflowContext> context;
  std::shared_ptr<const TemplateResolver> resolver;
  std::shared_ptr<const SecretScope> secrets;
  CancellationSignal* signal = nullptr;
  WorkflowLimits limits;

  // Engine services; each may be null.
  WaitStateManager* waits = nullptr;
  ApprovalManager* approvals = nullptr;
  CallbackManager* callbacks = nullptr;
  DelayScheduler* delays = nullptr;
  WorkflowExecutionLogger* logger = nullptr;
  LoopDetector* loopDetector = nullptr;
  WorkflowDatabase* database = nullptr;
  EgressClient* egress = nullptr;
  WorkflowObserver* observer = nullptr;
  // The engine's clock; null means the system clock.
  base::Clock* clock = nullptr;

  // A context over `data` with a resolver that uses the graph's alias index
  // and `secrets` (null: the empty scope), for tests and hosts that build
  // contexts by hand.
  static ExecutorContext make(NodeDefinition node, std::shared_ptr<const WorkflowContext> data,
                              std::shared_ptr<const SecretScope> secrets = nullptr);

  // The value with its templates resolved by the resolver.
  base::Json resolve(const base::Json& value) const;
  // The node's config value under key, resolved; nullopt when absent.
  std::optional<base::Json> resolvedConfig(std::string_view key) const;
  // The resolved config value when it is a text; nullopt when it is absent or
  // resolves to anything else (a number where text is asked gives nullopt).
  std::optional<std::string> configText(std::string_view key) const;
  // The config value exactly as written; null when absent.
  const base::Json* rawConfig(std::string_view key) const;
  // A copy of this context for another node, every other field unchanged.
  ExecutorContext forNode(NodeDefinition other) const;
  // Now, from the engine's clock.
  base::WallTime now() const;
};

}  // namespace stenza
