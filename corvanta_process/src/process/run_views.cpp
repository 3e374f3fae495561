// The run lists and names the automation screens read.

#include <utility>

#include "corvanta_process/automation_graphs.h"
#include "corvanta_process/corv_process.h"

namespace corvanta {

namespace {

constexpr int kAllRunsLimit = 1000;
constexpr int kAutomationRunsLimit = 200;
constexpr int kRecordRunsLimit = 100;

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
  filter.correlationKey = entity + "/" + std::to_string(record);
  filter.limit = kRecordRunsLimit;
  return _runtime->watchInstances(filter, std::move(listener));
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
