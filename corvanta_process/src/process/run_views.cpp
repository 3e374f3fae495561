// The run lists and names the automation screens read.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corvanta_process/automation_graphs.h"
#include "corvanta_process/corv_process.h"

namespace corvanta {

namespace {

constexpr int kAllRunsLimit = 1000;
constexpr int kAutomationRunsLimit = 200;
constexpr int kRecordRunsLimit = 100;

// A record's run list read at most once per turn of the loop: a chain of
// automations writes its runs hundreds of times within one turn, and the
// record page only needs the list as the turn left it. Owned by the
// database's watcher, so a delivery posted before the watch ended finds it
// gone.
struct CoalescedRuns {
  stenza::InstanceFilter filter;
  CorvProcess::RunsListener listener;
  bool posted = false;
  std::optional<std::vector<stenza::WorkflowInstanceSummary>> last;

  void deliver(stenza::WorkflowDatabase& database) {
    posted = false;
    std::vector<stenza::WorkflowInstanceSummary> runs =
        stenza::readInstanceSummaries(database, filter);
    if (last && *last == runs) return;
    last = std::move(runs);
    listener(*last);
  }
};

}  // namespace

stenza::WatchHandle CorvProcess::watchAllRuns(RunsListener listener) {
  stenza::InstanceFilter filter;
  filter.limit = kAllRunsLimit;
  return _runtime->watchInstances(filter, std::move(listener));
}

stenza::WatchHandle CorvProcess::watchAutomationRuns(const Automation& automation,
                                                     RunsListener listener) {
  const std::optional<std::string> id = workflowIdOf(automation);
  if (!id) {
    _loop.post([listener = std::move(listener)] { listener({}); });
    return stenza::WatchHandle();
  }
  stenza::InstanceFilter filter;
  filter.definitionId = *id;
  filter.limit = kAutomationRunsLimit;
  return _runtime->watchInstances(filter, std::move(listener));
}

stenza::WatchHandle CorvProcess::watchRuns(const std::string& entity, std::int64_t record,
                                           RunsListener listener) {
  stenza::InstanceFilter filter;
  auto runs = std::make_shared<CoalescedRuns>();
  runs->filter.correlationKey = entity + "/" + std::to_string(record);
  runs->filter.limit = kRecordRunsLimit;
  runs->listener = std::move(listener);
  stenza::WorkflowDatabase& database = _runtime->database();
  base::RunLoop& loop = _loop;
  return database.watch({"workflow_instances", "workflow_parked_nodes"}, [runs, &database, &loop] {
    if (runs->posted) return;
    runs->posted = true;
    loop.post([weak = std::weak_ptr<CoalescedRuns>(runs), &database] {
      if (std::shared_ptr<CoalescedRuns> alive = weak.lock()) alive->deliver(database);
    });
  });
}

std::optional<std::string> CorvProcess::workflowIdOf(const Automation& automation) const {
  const std::string name = workflowName(automation);
  for (const auto& [id, workflow] : _names) {
    if (workflow == name) return id;
  }
  return std::nullopt;
}

std::optional<std::string> CorvProcess::workflowNameOf(const std::string& workflowId) const {
  auto found = _names.find(workflowId);
  if (found == _names.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> CorvProcess::automationOf(const std::string& workflowId) const {
  auto found = _automations.find(workflowId);
  if (found == _automations.end()) return std::nullopt;
  return found->second;
}

void CorvProcess::whyFailed(const std::string& instanceId,
                            std::function<void(std::optional<std::string>)> done) {
  _runtime->runner().awaitWorkflow(
      instanceId, [done = std::move(done)](base::Result<stenza::WorkflowOutcome> outcome) {
        done(outcome ? outcome->errorMessage : std::nullopt);
      });
}

}  // namespace corvanta
