#pragma once
// Runs as lists show them: each run's row of workflow_instances with the
// nodes it is parked on (workflow_parked_nodes). readInstanceSummaries()
// reads them once; InstanceWatch re-reads them after every write to either
// table and reports only results that differ from the one before.
//
// Threading: use from the database's thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_status.h"

namespace stenza {

// One waiting node of a run.
struct ParkedNode {
  std::string nodeId;
  std::string nodeType;
  std::string kind;
  base::WallTime since;
  std::optional<base::WallTime> until;
  bool operator==(const ParkedNode&) const = default;
};

// One run as lists show it.
struct WorkflowInstanceSummary {
  std::string id;
  std::string definitionId;
  WorkflowStatus status = WorkflowStatus::running;
  std::vector<ParkedNode> parkedNodes;
  std::optional<std::string> correlationKey;
  base::WallTime startedAt;
  std::optional<base::WallTime> completedAt;
  std::optional<std::string> errorMessage;
  bool operator==(const WorkflowInstanceSummary&) const = default;
};

struct InstanceFilter {
  std::optional<std::string> correlationKey;
  std::optional<std::string> definitionId;
  std::optional<WorkflowStatus> status;
  std::optional<std::string> instanceId;
  static constexpr int kDefaultLimit = 100;
  int limit = kDefaultLimit;
};

// The matching runs, newest start first (then id descending), at most
// `limit`. A stored status text that names no status reads as running.
std::vector<WorkflowInstanceSummary> readInstanceSummaries(WorkflowDatabase& database,
                                                           const InstanceFilter& filter);

// Calls the listener with the current list at once and again whenever a
// write changes it. Ends when the handle goes.
WatchHandle watchInstanceSummaries(
    WorkflowDatabase& database, InstanceFilter filter,
    std::function<void(const std::vector<WorkflowInstanceSummary>&)> listener);

}  // namespace stenza
