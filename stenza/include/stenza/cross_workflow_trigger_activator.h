#pragma once
// CrossWorkflowTriggerActivator: WORKFLOW_DONE_TRIGGER and ERROR_TRIGGER
// nodes start a run of their workflow when a run of another workflow ends
// with their status ("completed" and "failed" by default), optionally only
// for one target workflow (by name or id, resolved at activation; "*" for any
// workflow but the trigger's own) and only when the error message contains a
// code pattern. Each started run carries its chain depth in
// {"trigger": {"chainDepth": n}}; a run that would be more than the host's
// trigger chain depth (16) deep is not started, so two workflows that trigger
// each other stop.
//
// It follows the execution log's events only while a trigger is active.
//
// Threading: use from the engine's RunLoop thread.

#include <optional>
#include <string>
#include <vector>

#include "stenza/execution_log.h"
#include "stenza/run_starter.h"
#include "stenza/trigger_activator.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_limits.h"
#include "stenza/workflow_registry.h"
#include "stenza/workflow_rows.h"

namespace stenza {

class CrossWorkflowTriggerActivator final : public ValidatingTriggerActivator {
 public:
  struct Services {
    WorkflowDatabase& database;
    WorkflowExecutionLogger& logger;
    WorkflowRegistry& registry;
    RunStarter& starter;
    base::Clock& clock;
    // May be null.
    WorkflowObserver* observer = nullptr;
    WorkflowLimits limits = {};
  };

  // WORKFLOW_DONE_TRIGGER, default status "completed".
  static std::unique_ptr<CrossWorkflowTriggerActivator> workflowDone(Services services);
  // ERROR_TRIGGER, default status "failed".
  static std::unique_ptr<CrossWorkflowTriggerActivator> error(Services services);

  std::string nodeType() const override { return _nodeType; }
  NodeTypeRulesPtr rules() const override { return _rules; }
  void activate(const base::Json& config, const std::string& triggerNodeId,
                const std::string& workflowId) override;
  void deactivate(const std::string& triggerNodeId, const std::string& workflowId) override;
  void shutdown() override;

 private:
  struct Active {
    std::string workflowId;
    std::string triggerNodeId;
    std::optional<std::string> target;
    std::string status;
    std::optional<std::string> codePattern;
  };

  CrossWorkflowTriggerActivator(std::string nodeType, std::string defaultStatus, Services services);
  void onEvent(const WorkflowExecutionEvent& event);
  void fireFor(const Active& active, const WorkflowExecutionEvent& event,
               const WorkflowInstance& run, const std::string& workflowName, int depth);

  std::string _nodeType;
  std::string _defaultStatus;
  Services _services;
  NodeTypeRulesPtr _rules;
  // In order of activation.
  std::vector<Active> _active;
  std::optional<Subscription> _subscription;
};

}  // namespace stenza
