/*
 * Supplies what the rule sets of the node types share: the context through which they read a node
 * and report findings, the default behaviour of a rule set, and the list of built-in sets. A rule
 * set calls error() or overLimit() on its context, and both append to the list the context was
 * given.
 */
#include "stenza/node_type_rules.h"

#include <fmt/format.h>

#include "stenza/builtin_node_rules.h"

namespace stenza {

std::string NodeValidationContext::nodePath() const { return "/nodes/" + _node.id; }

// For a node n1 the result is /nodes/n1/config without a key and /nodes/n1/config/branches with
// the key "branches".
std::string NodeValidationContext::configPath(std::optional<std::string_view> key) const {
  if (!key) return nodePath() + "/config";
  return nodePath() + "/config/" + std::string(*key);
}

std::set<std::string> NodeValidationContext::outgoingHandles() const {
  return _graph.outgoingHandles(_node.id);
}

void NodeValidationContext::error(std::string code, std::string message, std::string path,
                                  std::optional<std::string> remedy) {
  // A finding stores the path before the message, the reverse of this method's parameters.
  _errors.push_back({std::move(code), std::move(path), std::move(message), std::move(remedy)});
}

// Makes no comparison itself; the caller must already know that value exceeds limit.
void NodeValidationContext::overLimit(std::string code, std::string_view key, std::int64_t value,
                                      std::int64_t limit) {
  error(std::move(code),
        fmt::format("{} \"{}\" is {}, over the host's limit of {}.", _node.type, key, value, limit),
        configPath(key), fmt::format("Use {} or fewer.", limit));
}

void NodeTypeRules::validate(NodeValidationContext&) const {}

std::set<std::string> NodeTypeRules::emittedHandles(const NodeDefinition&) const {
  return {"default"};
}

const std::vector<NodeTypeRulesPtr>& builtinNodeTypeRules() {
  // Built once, on the first call, and shared by all validations after it, so rule sets should
  // hold no state of a single run. CrossWorkflowTriggerRules appears twice because each instance
  // covers one node type.
  static const std::vector<NodeTypeRulesPtr> kRules = {
      std::make_shared<BranchRules>(),
      std::make_shared<FanOutRules>(),
      std::make_shared<SwitchRules>(),
      std::make_shared<LoopRules>(),
      std::make_shared<SubworkflowRules>(),
      std::make_shared<ToolInvokeRules>(),
      std::make_shared<FilterRules>(),
      std::make_shared<SortRules>(),
      std::make_shared<AggregateRules>(),
      std::make_shared<ScheduleTriggerRules>(),
      std::make_shared<FileWatchTriggerRules>(),
      std::make_shared<ConnectorPollTriggerRules>(),
      std::make_shared<CrossWorkflowTriggerRules>("WORKFLOW_DONE_TRIGGER"),
      std::make_shared<CrossWorkflowTriggerRules>("ERROR_TRIGGER"),
  };
  return kRules;
}

}  // namespace stenza
