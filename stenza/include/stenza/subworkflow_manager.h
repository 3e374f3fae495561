#pragma once
// SubworkflowManager: child runs and how their end reaches the parent. A
// SUBWORKFLOW node, a loop item and a workflow-backed tool each start their
// child through start(), which writes a link row (workflow_subworkflow_links,
// keyed by the child's run id) before the child exists. The child's end
// comes back through the execution log's events (live) or through replay()
// after a restart; either way the link leaves "active" through one
// conditional update, and only the caller whose update changed the row
// hands the parent its outcome: NodeCompleted with the child's (mapped)
// outputs, or NodeFailed "subworkflow_<status>", carrying the child's run id
// as token. Loop items go to the loop hook instead.
//
// The nesting limit counts the links above the parent: a run with
// WorkflowLimits::maxChildDepth links above it starts no child.
//
// Threading: use from the runtime's RunLoop thread; every reference must
// outlive the manager. A child's end is handled in a task of its own,
// posted when the log's event arrives.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "stenza/broadcast.h"
#include "stenza/coordination_rows.h"
#include "stenza/errors.h"
#include "stenza/execution_log.h"
#include "stenza/run_starter.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"
#include "stenza/workflow_limits.h"
#include "stenza/workflow_status.h"

namespace stenza {

// A child start refused because the parent is nested too deep.
class ChildDepthExceeded : public StenzaError {
 public:
  explicit ChildDepthExceeded(std::int64_t limit);
};

struct ChildStart {
  std::string definitionId;
  base::Json inputs = base::Json::object();
  std::string childId;
  std::string parentInstanceId;
  std::string parentNodeId;
  std::set<std::string> secretInputs;
  // Output name to template; none passes the child's outputs on unchanged.
  std::optional<base::Json> outputsMapping;
  std::optional<std::string> loopId;
  std::optional<std::int64_t> itemIndex;
};

// What is known of a child run's end.
struct ChildEnd {
  // A terminal status; named to the parent by its stored name
  // ("compensationFailed").
  WorkflowStatus status = WorkflowStatus::completed;
  base::Json outputs = base::Json::object();
  std::optional<std::string> errorMessage;
};

class SubworkflowManager {
 public:
  // Called with each loop item link this manager resolved while the loop's
  // run had not ended.
  using LoopItemHook = std::function<void(const WorkflowSubworkflowLink&)>;

  SubworkflowManager(WorkflowDatabase& database, WorkflowExecutionLogger& logger,
                     WorkflowEngine& engine, RunStarter& starter, base::RunLoop& loop,
                     WorkflowLimits limits = {});
  ~SubworkflowManager();
  SubworkflowManager(const SubworkflowManager&) = delete;
  SubworkflowManager& operator=(const SubworkflowManager&) = delete;

  void setLoopItemHook(LoopItemHook hook) { _loopHook = std::move(hook); }
  // Where errors of the live handling go; may be null (then they are
  // dropped). Must outlive the manager.
  void setObserver(WorkflowObserver* observer) { _observer = observer; }

  // Writes the link (an existing one for the child is kept), checks the
  // depth and starts the child with the parent's correlation key; returns
  // the child id. A refused or failed start resolves the link (while still
  // active) and rethrows: ChildDepthExceeded, or the starter's error.
  std::string start(const ChildStart& request);

  // Listens to the logger's events, once; shutdown() ends it.
  void attach();
  void shutdown();

  // Sends CancelWorkflow "parent-cancelled" to the child of every active
  // link of the parent whose node is not kept.
  void cancelChildrenOf(const std::string& parentInstanceId, const std::set<std::string>& keep);

  // Resolves every active link of these parents whose child run has ended.
  void replay(const std::set<std::string>& parentInstanceIds);
  // Sends the outcome of the resolved, non-loop link of this child again
  // (the parent's actor drops it unless the node still waits for it).
  void redeliverResolved(const std::string& token);

  // Resolves the link with the child's end: one conditional update; when it
  // changed the row and the parent has not ended, the parent (or the loop
  // hook) hears of it. Returns whether this call resolved the link.
  bool resolveLink(const WorkflowSubworkflowLink& link, const ChildEnd& end);
  // The handling of one terminal log event; the live path posts it. Any
  // other event is ignored.
  void handleChildEnd(const WorkflowExecutionEvent& event);

  std::optional<WorkflowSubworkflowLink> linkOf(const std::string& childInstanceId);
  // Active links of the parent, oldest first.
  std::vector<WorkflowSubworkflowLink> activeLinksOf(const std::string& parentInstanceId);
  // The ended child's stored end; none when it has no row or runs on.
  std::optional<ChildEnd> storedEnd(const std::string& childInstanceId);

 private:
  void checkDepth(const std::string& parentInstanceId);
  // The number of links it resolved (0 when none was still active).
  int markResolved(const std::string& childInstanceId);
  void deliver(const WorkflowSubworkflowLink& link, const ChildEnd& end);

  WorkflowDatabase& _database;
  WorkflowExecutionLogger& _logger;
  WorkflowEngine& _engine;
  RunStarter& _starter;
  base::RunLoop& _loop;
  const WorkflowLimits _limits;
  LoopItemHook _loopHook;
  WorkflowObserver* _observer = nullptr;
  Subscription _subscription;
  bool _attached = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The child's outputs passed through an outputs mapping: each name's
// template resolved against a context whose one step, "result", holds the
// outputs.
base::Json mapChildOutputs(const base::Json& mapping, const base::Json& outputs);

}  // namespace stenza
