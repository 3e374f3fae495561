/*
 * Adapts a CorvProcess to the ProcessView interface, so that callers see Runs and subscriptions
 * instead of the workflow engine's own types. A watch passes the caller's listener through relay,
 * which converts each list of summaries with runsOf, and the returned handle becomes a
 * Subscription that cancels it. The remaining calls are forwarded unchanged. StoreProcess::current
 * keeps one such view for the store's present process and replaces it when that process changes.
 */
#include "corvanta_app/process_view.h"

#include <memory>
#include <utility>

#include "corvanta_process/corv_process.h"

namespace corvanta {
namespace {

constexpr int kFailedLimit = 200;

Runs runsOf(const std::vector<stenza::WorkflowInstanceSummary>& summaries) {
  Runs runs;
  runs.reserve(summaries.size());
  for (const stenza::WorkflowInstanceSummary& summary : summaries) {
    // Filled by position, so the order must follow RunSummary's declaration; the parked nodes are
    // appended in the loop below.
    RunSummary run{
        summary.id,        summary.definitionId, summary.status,      {}, summary.correlationKey,
        summary.startedAt, summary.completedAt,  summary.errorMessage};
    for (const stenza::ParkedNode& node : summary.parkedNodes) {
      run.parked.push_back({node.nodeId, node.nodeType, node.kind, node.since, node.until});
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// The listener of the process's lists, given our runs.
CorvProcess::RunsListener relay(RunsListener listener) {
  return [listener =
              std::move(listener)](const std::vector<stenza::WorkflowInstanceSummary>& summaries) {
    listener(runsOf(summaries));
  };
}

// A watch handle as a subscription: the handle ends with it.
stenza::Subscription subscription(stenza::WatchHandle handle) {
  // Shared, so that every copy of the callback cancels the same handle, and the handle stays alive
  // as long as the callback does.
  auto held = std::make_shared<stenza::WatchHandle>(std::move(handle));
  return stenza::Subscription([held] { held->cancel(); });
}

class CorvProcessView final : public ProcessView {
 public:
  explicit CorvProcessView(CorvProcess& process) : _process(process) {}

  stenza::Subscription watchAllRuns(RunsListener listener) override {
    return subscription(_process.watchAllRuns(relay(std::move(listener))));
  }
  stenza::Subscription watchAutomationRuns(const Automation& automation,
                                           RunsListener listener) override {
    return subscription(_process.watchAutomationRuns(automation, relay(std::move(listener))));
  }
  stenza::Subscription watchRuns(const std::string& entity, std::int64_t record,
                                 RunsListener listener) override {
    return subscription(_process.watchRuns(entity, record, relay(std::move(listener))));
  }
  stenza::Subscription watchFailedRuns(RunsListener listener) override {
    // Asks the runtime directly with a filter on the failed status, capped at kFailedLimit, so a
    // listener gets at most 200 runs at a time.
    stenza::InstanceFilter filter;
    filter.status = stenza::WorkflowStatus::failed;
    filter.limit = kFailedLimit;
    return subscription(
        _process.runtime().watchInstances(std::move(filter), relay(std::move(listener))));
  }

  void respond(const std::string& messageId, bool approved, const base::Json& values,
               std::function<void(AnswerOutcome)> done) override {
    _process.respond(messageId, approved, values, std::move(done));
  }
  void whyFailed(const std::string& runId,
                 std::function<void(std::optional<std::string>)> done) override {
    _process.whyFailed(runId, std::move(done));
  }
  std::vector<std::pair<Message, std::optional<Message>>> asksOf(
      const Automation& automation, const std::string& runId) override {
    return _process.asksOf(automation, runId);
  }
  std::optional<std::string> automationOf(const std::string& workflowId) override {
    return _process.automationOf(workflowId);
  }
  std::optional<std::string> workflowIdOf(const Automation& automation) override {
    return _process.workflowIdOf(automation);
  }
  std::optional<std::string> workflowNameOf(const std::string& workflowId) override {
    return _process.workflowNameOf(workflowId);
  }
  std::vector<std::string> problems() override { return _process.problems(); }
  bool waitingForImport() override { return _process.waitingForImport(); }

 private:
  // Not owned: the view must not be used after the process is gone.
  CorvProcess& _process;
};

}  // namespace

std::unique_ptr<ProcessView> viewOf(CorvProcess& process) {
  return std::make_unique<CorvProcessView>(process);
}

ProcessView* StoreProcess::current() {
  AutomationProcess* running = _store.process();
  // The view is rebuilt only when the store's process pointer differs from the one last seen.
  // Rebuilding destroys the earlier view, so callers should ask again rather than keep the
  // returned pointer. A process of another kind, or none, gives null, and that answer is
  // remembered too.
  if (running != _wrapped) {
    _wrapped = running;
    auto* process = dynamic_cast<CorvProcess*>(running);
    _view = process != nullptr ? viewOf(*process) : nullptr;
  }
  return _view.get();
}

}  // namespace corvanta
