#pragma once
// TriggerLifecycleManager keeps the trigger activators in step with the
// workflow registry: at boot every active workflow's trigger nodes are handed
// to the activators of their types; a registered or updated workflow is
// (re)activated when active and deactivated otherwise; shutdown deactivates
// everything. A node whose activation fails is logged to the developer log
// and recorded as not active; the workflow's other triggers still work.
//
// Threading: use from the engine's RunLoop thread; registry events arrive on
// it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "stenza/broadcast.h"
#include "stenza/trigger_activator.h"
#include "stenza/workflow_registry.h"

namespace stenza {

struct TriggerActivationStatus {
  std::string triggerNodeId;
  std::string nodeType;
  // Whether the activator accepted the node.
  bool active = false;
  bool operator==(const TriggerActivationStatus&) const = default;
};

class TriggerLifecycleManager {
 public:
  // The registry and loop must outlive the manager.
  TriggerLifecycleManager(WorkflowRegistry& registry, base::RunLoop& loop);

  // Files the activator under its node type, replacing an earlier one.
  void registerActivator(TriggerActivatorPtr activator);
  // Subscribes to the registry and activates every active workflow.
  void boot();
  // Ends the subscription, deactivates every workflow (in the order they
  // were first activated) and closes the change stream.
  void shutdown();

  // The rules of the registered validating activators, in registration order.
  std::vector<NodeTypeRulesPtr> nodeRules() const;
  std::vector<std::string> activatorTypes() const;
  // The statuses of one workflow's trigger nodes; nullopt when it has none.
  std::optional<std::vector<TriggerActivationStatus>> statuses(const std::string& workflowId) const;
  // Ids of workflows whose triggers were activated or deactivated.
  Broadcast<std::string>& changes() { return _changes; }

 private:
  void onEvent(const WorkflowRegistryEvent& event);
  void activateWorkflow(const RegisteredWorkflow& workflow);
  void deactivateWorkflow(std::string workflowId);
  TriggerActivatorPtr activatorFor(const std::string& nodeType) const;

  WorkflowRegistry& _registry;
  std::vector<std::pair<std::string, TriggerActivatorPtr>> _activators;
  // Workflow id to its nodes' statuses, in the order first activated.
  std::vector<std::pair<std::string, std::vector<TriggerActivationStatus>>> _statuses;
  std::optional<Subscription> _subscription;
  Broadcast<std::string> _changes;
};

}  // namespace stenza
