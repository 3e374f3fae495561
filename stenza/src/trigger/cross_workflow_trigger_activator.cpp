/*
 * Starts workflows when runs of other workflows end. activate() resolves the watched workflow to
 * an id and stores one entry per trigger, and a single subscription to the execution log serves
 * every entry. When a terminal event arrives, onEvent() loads the run's row, filters the entries
 * and passes the matches to fireFor(), which builds the inputs and starts the run. A depth counter
 * carried in the inputs limits how long a chain of triggered runs can grow. The subscription
 * exists only while there are entries.
 */
#include "stenza/cross_workflow_trigger_activator.h"

#include <algorithm>

#include <fmt/format.h>

#include "stenza/builtin_node_rules.h"
#include "stenza/time_text.h"
#include "stenza/workflow_rows.h"
#include "stenza/workflow_status.h"
#include "trigger/trigger_support.h"

namespace stenza {
namespace {

// An absent key and an explicit null both give nullopt, so the caller can apply its default. Any
// other non-string value throws.
std::optional<std::string> optionalConfigText(const base::Json& config, const char* key,
                                              const std::string& nodeType) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw TriggerConfigError(fmt::format("{} \"{}\" must be a string", nodeType, key));
  }
  return it->get<std::string>();
}

// The depth a run's inputs carry: {"trigger": {"chainDepth": n}}, else 0.
int chainDepthOf(const std::optional<std::string>& inputs) {
  // Inputs that are missing, unparsable or of another shape count as depth 0, as for a run that no
  // trigger started. {"trigger": {"chainDepth": 2}} gives 2, and onEvent() then gives the next run
  // 3.
  if (!inputs) return 0;
  auto document = base::tryParseJson(*inputs);
  if (!document || !document->is_object()) return 0;
  auto trigger = document->find("trigger");
  if (trigger == document->end() || !trigger->is_object()) return 0;
  auto depth = trigger->find("chainDepth");
  if (depth == trigger->end() || !depth->is_number_integer()) return 0;
  // The clamp keeps the cast to int in range and leaves room for the + 1 in onEvent(): a stored
  // 5000000000 becomes 1000000.
  return static_cast<int>(
      std::clamp<std::int64_t>(depth->get<std::int64_t>(), -1'000'000, 1'000'000));
}

}  // namespace

std::unique_ptr<CrossWorkflowTriggerActivator> CrossWorkflowTriggerActivator::workflowDone(
    Services services) {
  return std::unique_ptr<CrossWorkflowTriggerActivator>(
      new CrossWorkflowTriggerActivator("WORKFLOW_DONE_TRIGGER", "completed", services));
}

std::unique_ptr<CrossWorkflowTriggerActivator> CrossWorkflowTriggerActivator::error(
    Services services) {
  return std::unique_ptr<CrossWorkflowTriggerActivator>(
      new CrossWorkflowTriggerActivator("ERROR_TRIGGER", "failed", services));
}

// _rules is built from the member _nodeType because the parameter has already been moved from.
// Members are initialised in declaration order, so _nodeType has to stay declared before _rules.
CrossWorkflowTriggerActivator::CrossWorkflowTriggerActivator(std::string nodeType,
                                                             std::string defaultStatus,
                                                             Services services)
    : _nodeType(std::move(nodeType)),
      _defaultStatus(std::move(defaultStatus)),
      _services(services),
      _rules(std::make_shared<const CrossWorkflowTriggerRules>(_nodeType)) {}

void CrossWorkflowTriggerActivator::activate(const base::Json& config,
                                             const std::string& triggerNodeId,
                                             const std::string& workflowId) {
  auto name = config.find("workflowName");
  if (name == config.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    throw TriggerConfigError(_nodeType +
                             " requires a non-empty \"workflowName\" config string (workflow "
                             "name, id, or \"*\" for any).");
  }
  const auto& wanted = name->get_ref<const std::string&>();
  std::optional<std::string> target;
  if (wanted != "*") {
    // The name is tried first, so if one workflow's name equals another's id, the name wins.
    auto found = _services.registry.getByName(wanted);
    if (!found) found = _services.registry.get(wanted);
    if (!found) {
      throw StateError(_nodeType + ": target workflow \"" + wanted +
                       "\" not found (tried by name and by id).");
    }
    // Only a named target can be refused here. For "*" the target stays empty, and onEvent() skips
    // the workflow's own runs instead.
    if (found->workflowId == workflowId) {
      throw StateError("trigger.self-reference: " + _nodeType + " in workflow " + workflowId +
                       " cannot target itself.");
    }
    target = found->workflowId;
  }
  // The optional texts are checked while this entry is built, before _active changes, so a bad
  // config leaves an earlier activation of the same trigger as it was.
  Active active{workflowId, triggerNodeId, target,
                optionalConfigText(config, "status", _nodeType).value_or(_defaultStatus),
                optionalConfigText(config, "codePattern", _nodeType)};
  // Workflow id and node id together identify an entry. Activating the same pair again replaces
  // it, so one event does not start the workflow twice.
  auto same = std::find_if(_active.begin(), _active.end(), [&](const Active& a) {
    return a.workflowId == workflowId && a.triggerNodeId == triggerNodeId;
  });
  if (same != _active.end()) {
    *same = std::move(active);
  } else {
    _active.push_back(std::move(active));
  }
  if (!_subscription) {
    _subscription.emplace(_services.logger.events().subscribe(
        [this](const WorkflowExecutionEvent& event) { onEvent(event); }));
  }
}

void CrossWorkflowTriggerActivator::onEvent(const WorkflowExecutionEvent& event) {
  // Leaves before the database is read for events that cannot start anything.
  if (!event.isTerminal() || _active.empty()) return;
  std::optional<WorkflowInstance> run;
  std::string workflowName;
  try {
    auto rows = _services.database.select<WorkflowInstance>(
        "SELECT * FROM workflow_instances WHERE id = ?", {event.instanceId},
        [](const base::Statement& row) { return WorkflowInstance::fromRow(row); });
    if (rows.empty()) return;
    run = rows.front();
    auto definition = _services.registry.get(run->definitionId);
    // The id stands in for the name when the registry no longer has the definition.
    workflowName = definition ? definition->workflowName : run->definitionId;
  } catch (const std::exception& error) {
    detail::reportSwallowed(_services.observer, "trigger:" + _nodeType, error);
    return;
  }
  // The depth belongs to the run about to be started, one more than that of the run that ended.
  int depth = chainDepthOf(run->inputs) + 1;
  // Copies: starting a run may change the active triggers.
  auto active = _active;
  for (const auto& trigger : active) {
    if (event.status != trigger.status) continue;
    // With a target, only that workflow's runs pass. Without one, all pass except those of the
    // trigger's own workflow, which would otherwise restart itself each time it ended.
    if (trigger.target ? run->definitionId != *trigger.target
                       : run->definitionId == trigger.workflowId) {
      continue;
    }
    // codePattern is a plain, case-sensitive substring, not a regular expression. A missing error
    // message is treated as empty text, so a non-empty pattern rejects it.
    if (trigger.codePattern &&
        event.errorMessage.value_or("").find(*trigger.codePattern) == std::string::npos) {
      continue;
    }
    fireFor(trigger, event, *run, workflowName, depth);
  }
}

void CrossWorkflowTriggerActivator::fireFor(const Active& active,
                                            const WorkflowExecutionEvent& event,
                                            const WorkflowInstance& run,
                                            const std::string& workflowName, int depth) {
  std::string where = "trigger:" + _nodeType;
  // The limit itself is still allowed: with a limit of 5, depth 5 starts and depth 6 is reported
  // and dropped. This is what ends a loop in which two workflows trigger each other.
  if (depth > _services.limits.maxTriggerChainDepth) {
    detail::reportSwallowed(
        _services.observer, where,
        StateError(fmt::format("Not starting \"{}\": it would be {} workflows deep in a chain of "
                               "triggers, over the host's limit of {}.",
                               active.workflowId, depth, _services.limits.maxTriggerChainDepth)));
    return;
  }
  base::Json details{{"workflowName", workflowName}, {"instanceId", run.id}};
  // The awaited status picks the shape of the event, not the node type, so a WORKFLOW_DONE_TRIGGER
  // configured to wait for failures gets errorMessage rather than outputs.
  if (statusOfEndLogWord(active.status) == WorkflowStatus::failed) {
    details["errorMessage"] = event.errorMessage ? base::Json(*event.errorMessage) : base::Json();
    details["startedAt"] = isoLocal(run.startedAt);
  } else {
    auto outputs = run.outputs ? base::tryParseJson(*run.outputs) : std::nullopt;
    // Outputs that are missing, unparsable or not an object become {}, so the started workflow can
    // rely on finding an object.
    details["outputs"] = outputs && outputs->is_object() ? *outputs : base::Json::object();
    details["startedAt"] = isoLocal(run.startedAt);
    details["completedAt"] =
        run.completedAt ? base::Json(isoLocal(*run.completedAt)) : base::Json();
  }
  RunStartRequest request;
  request.definitionId = active.workflowId;
  request.inputs = detail::triggerInputs(
      base::Json{{"type", _nodeType == "ERROR_TRIGGER" ? "workflow_error" : "workflow_done"},
                 {"triggerNodeId", active.triggerNodeId},
                 {"firedAt", isoLocal(_services.clock.now())},
                 {"chainDepth", depth},
                 {"event", std::move(details)}});
  // A failed start is reported and not rethrown, so onEvent() goes on to the remaining triggers.
  try {
    _services.starter.start(request);
  } catch (const std::exception& error) {
    detail::reportSwallowed(_services.observer, where, error);
  }
}

void CrossWorkflowTriggerActivator::deactivate(const std::string& triggerNodeId,
                                               const std::string& workflowId) {
  std::erase_if(_active, [&](const Active& a) {
    return a.workflowId == workflowId && a.triggerNodeId == triggerNodeId;
  });
  // Dropping the subscription with the last entry lets the next activate() subscribe afresh.
  if (_active.empty()) _subscription.reset();
}

void CrossWorkflowTriggerActivator::shutdown() {
  _active.clear();
  _subscription.reset();
}

}  // namespace stenza
