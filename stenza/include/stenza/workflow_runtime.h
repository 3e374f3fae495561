#pragma once
// WorkflowRuntime: the running workflow engine of one runtime folder, the
// one object its user holds. boot() takes the folder lock, opens the
// workflow database, the event journal and the durable queue, wires the
// engine with the host's node executors and the built-in ones, and starts
// the timers, the scheduler and the trigger activators; shutdown() stops
// and closes everything in a fixed order and releases the lock. In between
// it starts runs, answers queries about them and validates definitions.
//
// The folder holds "runtime.lock", "workflow.sqlite", "journal.sqlite" and
// "holdra/queue.sqlite"; a non-empty "chronikel" directory belongs to another
// journal engine and stops the boot.
//
// Threading: lives on the application's RunLoop thread; every timer,
// trigger and event stream of the runtime runs there.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "stenza/definition_validator.h"
#include "stenza/instance_summaries.h"
#include "stenza/node_executor.h"
#include "stenza/parked_node_index.h"
#include "stenza/runtime_lock.h"
#include "stenza/trigger_lifecycle_manager.h"
#include "stenza/workflow_engine.h"
#include "stenza/workflow_registry.h"
#include "stenza/workflow_runner.h"
#include "stenza/workflow_starter.h"
#include "stenza/workflow_status.h"

namespace stenza {

class WaitStateManager;
class ApprovalManager;
class CallbackManager;
class SubworkflowManager;
class LoopManager;
class ToolDefinitionRegistry;
struct RecoveryReport;

class WorkflowRuntime {
 public:
  // How often idle run actors are dropped from memory.
  static constexpr std::chrono::seconds kMaintenanceInterval{300};
  static constexpr const char* kTimerQueue = "workflow-timers";

  // Boots the runtime in the folder (created when missing). Throws
  // RuntimeDirectoryInUse, RuntimeJournalMismatch or the storage's error; a
  // boot that fails closes what it opened, in reverse order, and releases
  // the folder lock. The loop (and its clock) must outlive the runtime.
  static std::unique_ptr<WorkflowRuntime> boot(const std::filesystem::path& folder,
                                               std::vector<NodeExecutorPtr> hostExecutors,
                                               base::RunLoop& loop);
  ~WorkflowRuntime();
  WorkflowRuntime(const WorkflowRuntime&) = delete;
  WorkflowRuntime& operator=(const WorkflowRuntime&) = delete;

  // Stops the maintenance timer, the durable timers, the trigger activators
  // and the scheduler, closes the event streams, the journal, the queue
  // storage and the workflow database, then releases the folder lock. A
  // second call does nothing.
  void shutdown();

  // Starts a run of the registered workflow (by name, then id) through the
  // runner; see WorkflowRunner::runWorkflow.
  WorkflowRunHandle runWorkflow(const std::string& nameOrId,
                                const std::optional<std::string>& correlationKey,
                                const std::optional<std::string>& idempotencyKey,
                                const base::Json& inputs);

  // The run's summary, or none when no run has that id.
  std::optional<WorkflowInstanceSummary> getInstance(const std::string& instanceId);
  // Lists of runs matching the filter (at most filter.limit, newest first):
  // one at once, then one after every write that changes the list.
  WatchHandle watchInstances(
      InstanceFilter filter,
      std::function<void(const std::vector<WorkflowInstanceSummary>&)> listener);

  // The findings of the definition (empty when it is valid). A text that
  // does not begin with "{" (after leading white space) names a registered
  // workflow, by name and then by id; throws ArgumentError
  // "Unknown workflow: <text>" when it names none.
  ValidationFindings validateDefinition(std::string_view definition);
  // The findings of a definition given as a JSON value.
  ValidationFindings validateDefinitionJson(const base::Json& definition);

  WorkflowEngine& engine();
  NodeExecutorRegistry& executors();
  WorkflowDatabase& database();
  WorkflowExecutionLogger& logger();
  WorkflowActorManager& actors();
  WorkflowRegistry& registry();
  WorkflowStarter& starter();
  WorkflowRunner& runner();
  TriggerLifecycleManager& triggers();
  WorkflowParkedNodeIndex& parkedIndex();
  // Outside events, approval decisions and callbacks reach runs here.
  WaitStateManager& waits();
  ApprovalManager& approvals();
  CallbackManager& callbacks();
  // Child runs, loops and the tools TOOL_INVOKE nodes call.
  SubworkflowManager& subworkflows();
  LoopManager& loops();
  ToolDefinitionRegistry& tools();

  // Boot schedules the recovery of the runs the previous process left
  // unfinished as the loop's next task; shutdown runs it first when it has
  // not run. This runs it now when it has not run, and gives its report.
  const RecoveryReport& awaitRecovery();

 private:
  struct Parts;
  explicit WorkflowRuntime(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> _parts;
};

}  // namespace stenza
