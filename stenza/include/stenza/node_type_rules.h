#pragma once
// NodeTypeRules: what a node type tells the definition checker about
// itself — the checks on a node's config and edges, the handles a node can
// route by, the config keys whose templates run once per item, and those
// whose templates belong to another workflow's scope. Executors and trigger
// activators may bring their own rule sets for their own types.
//
// NodeValidationContext is made by the graph checker for one node at a time;
// rule sets add findings to it and never throw on a bad definition.
//
// Threading: rule sets hold no state and are shared as constant instances; a
// context belongs to one node check.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stenza/graph_validation_error.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_limits.h"

namespace stenza {

class NodeValidationContext {
 public:
  // The graph, node and findings list must outlive the context.
  NodeValidationContext(const NodeDefinition& node, const WorkflowGraph& graph,
                        const WorkflowLimits& limits, ValidationFindings& errors)
      : _node(node), _graph(graph), _limits(limits), _errors(errors) {}

  const NodeDefinition& node() const { return _node; }
  const WorkflowGraph& graph() const { return _graph; }
  const WorkflowLimits& limits() const { return _limits; }
  const ValidationFindings& errors() const { return _errors; }

  // "/nodes/<id>".
  std::string nodePath() const;
  // The node path with "/config", and "/<key>" when a key is given.
  std::string configPath(std::optional<std::string_view> key = std::nullopt) const;
  // Handles of the node's outgoing edges.
  std::set<std::string> outgoingHandles() const;

  void error(std::string code, std::string message, std::string path,
             std::optional<std::string> remedy = std::nullopt);
  // "<type> "<key>" is <value>, over the host's limit of <limit>." at the
  // key's config path, remedy "Use <limit> or fewer.".
  void overLimit(std::string code, std::string_view key, std::int64_t value, std::int64_t limit);

 private:
  const NodeDefinition& _node;
  const WorkflowGraph& _graph;
  const WorkflowLimits& _limits;
  ValidationFindings& _errors;
};

class NodeTypeRules {
 public:
  virtual ~NodeTypeRules() = default;

  virtual std::string nodeType() const = 0;
  virtual void validate(NodeValidationContext& context) const;
  virtual std::set<std::string> emittedHandles(const NodeDefinition& node) const;
  virtual std::set<std::string> perItemConfigKeys() const { return {}; }
  virtual std::set<std::string> foreignScopeConfigKeys() const { return {}; }
};

using NodeTypeRulesPtr = std::shared_ptr<const NodeTypeRules>;

// The built-in rule sets in the checker's order: BRANCH, FAN_OUT, SWITCH,
// LOOP, SUBWORKFLOW, TOOL_INVOKE, FILTER, SORT, AGGREGATE, SCHEDULE_TRIGGER,
// FILE_WATCH_TRIGGER, CONNECTOR_POLL_TRIGGER, WORKFLOW_DONE_TRIGGER,
// ERROR_TRIGGER. Constant instances, made once.
const std::vector<NodeTypeRulesPtr>& builtinNodeTypeRules();

}  // namespace stenza
