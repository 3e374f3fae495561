#pragma once
// WorkflowRuntime: the running workflow engine of one runtime folder, the
// one object its user holds. boot() takes the folder lock, opens the
// workflow database, the event journal and the durable queue, and wires the
// engine with the host's node executors and the built-in ones; shutdown()
// stops and closes everything in a fixed order and releases the lock.
//
// The folder holds "runtime.lock", "workflow.sqlite", "journal.sqlite" and
// "holdra/queue.sqlite"; a non-empty "chronikel" directory belongs to another
// journal engine and stops the boot.
//
// Threading: lives on the application's RunLoop thread; the maintenance
// timer runs there.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "stenza/node_executor.h"
#include "stenza/runtime_lock.h"
#include "stenza/workflow_engine.h"
#include "stenza/workflow_status.h"

namespace stenza {

// One run as lists show it.
struct WorkflowInstanceSummary {
  std::string id;
  std::string definitionId;
  WorkflowStatus status = WorkflowStatus::running;
  std::optional<std::string> correlationKey;
  base::WallTime startedAt;
  std::optional<base::WallTime> completedAt;
  std::optional<std::string> errorMessage;
};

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

  // Stops the maintenance timer, closes the journal, the queue storage and
  // the workflow database, then releases the folder lock. A second call
  // does nothing.
  void shutdown();

  // The run's summary, or none when no run has that id.
  std::optional<WorkflowInstanceSummary> getInstance(const std::string& instanceId);

  WorkflowEngine& engine();
  NodeExecutorRegistry& executors();
  WorkflowDatabase& database();
  WorkflowExecutionLogger& logger();
  WorkflowActorManager& actors();

 private:
  struct Parts;
  explicit WorkflowRuntime(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> _parts;
};

}  // namespace stenza
