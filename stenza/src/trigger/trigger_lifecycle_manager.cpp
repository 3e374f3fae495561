/*
 * Switches the trigger nodes of active workflows on and off in step with the workflow registry.
 * boot() subscribes to registry events and activates what is already active; after that onEvent()
 * tears down and rebuilds a workflow's triggers as it changes. Each node goes to the activator
 * registered for its type, and the outcome is kept per workflow in _statuses, which
 * deactivateWorkflow() reads to know what to undo. Activators must be registered before
 * activation, since a node without one is only recorded as inactive.
 */
#include "stenza/trigger_lifecycle_manager.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "trigger/trigger_support.h"

namespace stenza {
namespace {

struct TriggerNode {
  std::string id;
  std::string type;
  base::Json config;
};

// The trigger nodes of a graph JSON text, in document order; none when the
// text is no JSON object or has no node map.
std::vector<TriggerNode> triggerNodes(const std::string& graph) {
  auto document = base::tryParseJson(graph);
  if (!document || !document->is_object()) return {};
  auto nodes = document->find("nodes");
  if (nodes == document->end() || !nodes->is_object()) return {};
  std::vector<TriggerNode> out;
  for (const auto& [id, node] : nodes->items()) {
    if (!node.is_object()) continue;
    // The suffix alone decides: a SCHEDULE_TRIGGER node is kept, a BRANCH node is not.
    auto type = node.find("type");
    if (type == node.end() || !type->is_string() ||
        !type->get_ref<const std::string&>().ends_with("_TRIGGER")) {
      continue;
    }
    // A missing or non-object config becomes an empty object, so activators can rely on getting an
    // object.
    auto config = node.find("config");
    out.push_back(
        TriggerNode{id, type->get<std::string>(),
                    config != node.end() && config->is_object() ? *config : base::Json::object()});
  }
  return out;
}

}  // namespace

TriggerLifecycleManager::TriggerLifecycleManager(WorkflowRegistry& registry, base::RunLoop& loop)
    : _registry(registry), _changes(loop) {}

// Keeps one activator per type: a later registration takes over the earlier one's position. Nodes
// that are already active are not activated again on the replacement.
void TriggerLifecycleManager::registerActivator(TriggerActivatorPtr activator) {
  auto type = activator->nodeType();
  for (auto& [stored, current] : _activators) {
    if (stored == type) {
      current = std::move(activator);
      return;
    }
  }
  _activators.emplace_back(std::move(type), std::move(activator));
}

TriggerActivatorPtr TriggerLifecycleManager::activatorFor(const std::string& nodeType) const {
  for (const auto& [stored, activator] : _activators) {
    if (stored == nodeType) return activator;
  }
  return nullptr;
}

void TriggerLifecycleManager::boot() {
  // Subscribing before the list is read means that a change made after the read still reaches
  // onEvent(). The guard keeps a repeated boot() from subscribing twice.
  if (!_subscription) {
    _subscription.emplace(_registry.events().subscribe(
        [this](const WorkflowRegistryEvent& event) { onEvent(event); }));
  }
  auto active = _registry.list(std::string(toString(DefinitionStatus::active)));
  detail::triggerLog()->info("boot(): {} active workflow(s); activators registered: [{}]",
                             active.size(), fmt::join(activatorTypes(), ", "));
  for (const auto& workflow : active) activateWorkflow(workflow);
}

// An update first drops the old triggers, because the new graph may have other nodes or configs.
// If the workflow is no longer active, it stops there.
void TriggerLifecycleManager::onEvent(const WorkflowRegistryEvent& event) {
  if (event.kind == WorkflowRegistryEvent::Kind::updated)
    deactivateWorkflow(event.workflow.workflowId);
  if (event.workflow.definitionStatus() == DefinitionStatus::active) {
    activateWorkflow(event.workflow);
  }
}

void TriggerLifecycleManager::activateWorkflow(const RegisteredWorkflow& workflow) {
  auto nodes = triggerNodes(workflow.graph);
  std::vector<std::string> listed;
  for (const auto& node : nodes) listed.push_back(node.id + ":" + node.type);
  detail::triggerLog()->info("_activateWorkflow({} / {}): status={}, trigger nodes=[{}]",
                             workflow.workflowName, workflow.workflowId, workflow.status,
                             fmt::join(listed, ", "));
  if (nodes.empty()) return;
  auto entry = std::find_if(_statuses.begin(), _statuses.end(),
                            [&](const auto& e) { return e.first == workflow.workflowId; });
  if (entry == _statuses.end()) {
    _statuses.emplace_back(workflow.workflowId, std::vector<TriggerActivationStatus>{});
    entry = std::prev(_statuses.end());
  }
  std::string workflowId = workflow.workflowId;
  for (const auto& node : nodes) {
    TriggerActivationStatus status{node.id, node.type, false};
    auto activator = activatorFor(node.type);
    // The node still gets a status with active = false, so statuses() shows it and
    // deactivateWorkflow() passes over it.
    if (!activator) {
      detail::triggerLog()->info("  no activator registered for {} \u2014 skipping", node.type);
    } else {
      // A throwing activator costs only its own node: active stays false and the loop goes on to
      // the next one.
      try {
        activator->activate(node.config, node.id, workflowId);
        status.active = true;
      } catch (const std::exception& error) {
        detail::triggerLog()->info("  activator {}.activate({}) THREW: {}", node.type, node.id,
                                   error.what());
      }
    }
    // An activation may have changed the list; find the entry again.
    entry = std::find_if(_statuses.begin(), _statuses.end(),
                         [&](const auto& e) { return e.first == workflowId; });
    if (entry == _statuses.end()) break;
    auto& list = entry->second;
    // Statuses are keyed by node id, so activating a workflow again overwrites a node's status
    // instead of adding a second one.
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const auto& s) { return s.triggerNodeId == node.id; });
    if (same != list.end()) {
      *same = status;
    } else {
      list.push_back(status);
    }
  }
  _changes.publish(workflowId);
}

// The id is taken by value because shutdown() passes the key stored in the very entry that is
// erased here; a reference would dangle. The entry is removed before any activator runs, so a call
// back into this class already finds the workflow gone.
void TriggerLifecycleManager::deactivateWorkflow(std::string workflowId) {
  auto entry = std::find_if(_statuses.begin(), _statuses.end(),
                            [&](const auto& e) { return e.first == workflowId; });
  if (entry == _statuses.end()) return;
  auto nodes = std::move(entry->second);
  _statuses.erase(entry);
  for (const auto& node : nodes) {
    if (!node.active) continue;
    auto activator = activatorFor(node.nodeType);
    if (!activator) continue;
    try {
      activator->deactivate(node.triggerNodeId, workflowId);
    } catch (const std::exception& error) {
      detail::triggerLog()->info("  activator {}.deactivate({}) THREW: {}", node.nodeType,
                                 node.triggerNodeId, error.what());
    }
  }
  _changes.publish(workflowId);
}

void TriggerLifecycleManager::shutdown() {
  // The subscription goes first so that no registry event can activate a workflow while the list
  // is drained. Each deactivateWorkflow() call erases the front entry, which ends the loop, and
  // also publishes, so _changes is closed last.
  _subscription.reset();
  while (!_statuses.empty()) deactivateWorkflow(_statuses.front().first);
  _changes.close();
}

std::vector<NodeTypeRulesPtr> TriggerLifecycleManager::nodeRules() const {
  std::vector<NodeTypeRulesPtr> out;
  for (const auto& [type, activator] : _activators) {
    // Only activators that also implement ValidatingTriggerActivator bring rules; the cast gives
    // null for the others.
    if (auto* validating = dynamic_cast<const ValidatingTriggerActivator*>(activator.get())) {
      out.push_back(validating->rules());
    }
  }
  return out;
}

std::vector<std::string> TriggerLifecycleManager::activatorTypes() const {
  std::vector<std::string> out;
  for (const auto& entry : _activators) out.push_back(entry.first);
  return out;
}

// Returns nullopt, not an empty list, for a workflow without trigger nodes or one that has been
// deactivated.
std::optional<std::vector<TriggerActivationStatus>> TriggerLifecycleManager::statuses(
    const std::string& workflowId) const {
  for (const auto& [id, list] : _statuses) {
    if (id == workflowId) return list;
  }
  return std::nullopt;
}

}  // namespace stenza
