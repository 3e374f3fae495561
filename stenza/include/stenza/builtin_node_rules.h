/*
 * Tells the engine, for each node type, what a node's configuration must satisfy and how parts of
 * it are to be read. Each class gives its type name and overrides only the hooks where it differs
 * from NodeTypeRules; the base behaviour holds for the rest. The hooks cover validation, the
 * handles a node can emit, and the configuration keys that are read per item or in another scope.
 */
#pragma once
// The built-in rule sets of the node types the engine ships. Executors and
// trigger activators of these types hand out the same instances as their
// rules. All stateless (the cross-workflow one holds only its node type).

#include <string>

#include "stenza/node_type_rules.h"

namespace stenza {

class BranchRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "BRANCH"; }
  void validate(NodeValidationContext& context) const override;
  // Takes the node itself, so the set can differ between two nodes of the same type.
  std::set<std::string> emittedHandles(const NodeDefinition& node) const override;
};

class FanOutRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "FAN_OUT"; }
  void validate(NodeValidationContext& context) const override;
  std::set<std::string> emittedHandles(const NodeDefinition& node) const override;
};

class SwitchRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "SWITCH"; }
  void validate(NodeValidationContext& context) const override;
  std::set<std::string> emittedHandles(const NodeDefinition& node) const override;
};

class LoopRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "LOOP"; }
  void validate(NodeValidationContext& context) const override;
  // Names the key whose content belongs to a single item, as the loop runs its body once for each
  // item.
  std::set<std::string> perItemConfigKeys() const override { return {"bodyInputs"}; }
};

class SubworkflowRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "SUBWORKFLOW"; }
  // Marks "outputs" as read in a scope other than that of the node's own run, so its references
  // must not be judged by this workflow's nodes.
  std::set<std::string> foreignScopeConfigKeys() const override { return {"outputs"}; }
};

// Adds nothing but the type name; validation, handles and key scopes all come from the base class.
class ToolInvokeRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "TOOL_INVOKE"; }
};

class FilterRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "FILTER"; }
  std::set<std::string> perItemConfigKeys() const override { return {"predicate"}; }
};

class SortRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "SORT"; }
  std::set<std::string> perItemConfigKeys() const override { return {"key"}; }
};

class AggregateRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "AGGREGATE"; }
  std::set<std::string> perItemConfigKeys() const override { return {"field"}; }
};

class ScheduleTriggerRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "SCHEDULE_TRIGGER"; }
  void validate(NodeValidationContext& context) const override;
};

class FileWatchTriggerRules final : public NodeTypeRules {
 public:
  std::string nodeType() const override { return "FILE_WATCH_TRIGGER"; }
  void validate(NodeValidationContext& context) const override;
};

class ConnectorPollTriggerRules final : public NodeTypeRules {
 public:
  // Public constants, so other code can refer to the same limits instead of repeating the numbers.
  static constexpr std::int64_t kMinIntervalSec = 30;
  static constexpr std::int64_t kMaxPerPoll = 1000;

  std::string nodeType() const override { return "CONNECTOR_POLL_TRIGGER"; }
  void validate(NodeValidationContext& context) const override;
};

// For WORKFLOW_DONE_TRIGGER and ERROR_TRIGGER.
class CrossWorkflowTriggerRules final : public NodeTypeRules {
 public:
  // One class serves several types, so an instance is needed for each; the name given here is what
  // nodeType() returns for its whole life.
  explicit CrossWorkflowTriggerRules(std::string nodeType) : _nodeType(std::move(nodeType)) {}
  std::string nodeType() const override { return _nodeType; }
  void validate(NodeValidationContext& context) const override;

 private:
  std::string _nodeType;
};

}  // namespace stenza
