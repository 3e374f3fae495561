/*
 * Checks a built workflow graph for faults in its structure, its templates and the configs of its
 * nodes. GraphValidator holds the known node types, the limits and one rule set per type;
 * validate() runs a fixed series of checks that append to one shared list of findings. No check
 * stops the ones after it, so each must cope with a graph that an earlier one has already faulted,
 * for example with edges to nodes that do not exist.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "stenza/definition_validator.h"
#include "validation/graph_checks.h"

namespace stenza {
namespace {

// The two ends are checked separately, so an edge can give two findings. Paths use the edge's
// position in the list, counted from 0.
void checkEdgeReferences(const WorkflowGraph& graph, ValidationFindings& out) {
  const auto& edges = graph.edges();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto& edge = edges[i];
    if (!graph.hasNode(edge.from)) {
      out.push_back({"edge.unknown-from", fmt::format("/edges/{}/from", i),
                     fmt::format("Edge references unknown source node \"{}\".", edge.from),
                     fmt::format("Add a node with id \"{}\" or remove this edge.", edge.from)});
    }
    if (!graph.hasNode(edge.to)) {
      out.push_back({"edge.unknown-to", fmt::format("/edges/{}/to", i),
                     fmt::format("Edge references unknown target node \"{}\".", edge.to),
                     fmt::format("Add a node with id \"{}\" or remove this edge.", edge.to)});
    }
  }
}

void checkEntry(const WorkflowGraph& graph, ValidationFindings& out) {
  auto entries = graph.entryCandidates();
  if (entries.empty()) {
    out.push_back({"graph.no-entry", "/nodes",
                   "No entry node found — every node has at least one incoming edge.",
                   "Make exactly one node have no incoming edges."});
    return;
  }
  if (entries.size() > 1) {
    out.push_back({"graph.multiple-entries", "/nodes",
                   fmt::format("Multiple entry nodes found: {}.", fmt::join(entries, ", ")),
                   "Exactly one node should have no incoming edges."});
  }
}

// Looks for one node where a run can end and returns without a finding as soon as it meets one.
// That is a node with no outgoing edges, or one that can emit a handle no edge uses. The finding
// is added only when the loop runs out of nodes.
void checkTerminal(const WorkflowGraph& graph, const GraphValidator& validator,
                   ValidationFindings& out) {
  for (const auto& node : graph.nodes()) {
    auto outgoing = graph.outgoingHandles(node.id);
    if (outgoing.empty()) return;
    const auto* rules = validator.rulesFor(node.type);
    // A type without a rule set is taken to emit just "default", the same answer NodeTypeRules
    // gives unless overridden.
    auto emitted =
        rules != nullptr ? rules->emittedHandles(node) : std::set<std::string>{"default"};
    // std::includes needs sorted ranges, which std::set provides. A BRANCH with only "true" wired
    // has {true} against {false, true}, so the test fails and the node can end the run. An empty
    // emitted set counts as fully wired.
    bool allWired = std::includes(outgoing.begin(), outgoing.end(), emitted.begin(), emitted.end());
    if (!allWired) return;
  }
  out.push_back({"graph.no-terminal", "/nodes",
                 "No node can end the run — every node routes onward on every handle it can emit, "
                 "so the workflow would never complete.",
                 "Leave one node without an outgoing edge, or leave one handle unwired (per DSL "
                 "Rule 3a) so that path ends the run."});
}

void checkNodeTypes(const WorkflowGraph& graph, const std::set<std::string>& known,
                    ValidationFindings& out) {
  for (const auto& node : graph.nodes()) {
    if (known.contains(node.type)) continue;
    out.push_back({"node.unknown-type", "/nodes/" + node.id + "/type",
                   fmt::format("Unknown node type \"{}\".", node.type),
                   fmt::format("Use one of: {}.", fmt::join(known, ", "))});
  }
}

void checkAliases(const WorkflowGraph& graph, ValidationFindings& out) {
  // Maps each alias to the first node that uses it. If three nodes share one alias, the second and
  // the third are both reported against the first.
  std::map<std::string, std::string> owners;
  for (const auto& node : graph.nodes()) {
    if (!node.alias || node.alias->empty()) continue;
    const auto& alias = *node.alias;
    auto path = "/nodes/" + node.id + "/alias";
    if (graph.hasNode(alias)) {
      // The doubled braces print as single ones, so the alias fetch appears as
      // ${steps.fetch.field}.
      out.push_back({"alias.shadows-node-id", path,
                     fmt::format("Alias \"{0}\" matches another node's id. Templates of the form "
                                 "${{steps.{0}.field}} would be ambiguous.",
                                 alias),
                     "Rename the alias or the conflicting node id so the two namespaces stay "
                     "distinct."});
      // A shadowing alias is not entered in owners, so two nodes that share it each get this
      // finding and no duplicate finding.
      continue;
    }
    auto [it, inserted] = owners.emplace(alias, node.id);
    if (inserted) continue;
    out.push_back({"alias.duplicate", path,
                   fmt::format("Alias \"{}\" is already used by node \"{}\". Each alias must be "
                               "unique within a workflow.",
                               alias, it->second),
                   "Choose a different alias for this node, or remove one of the duplicates."});
  }
}

void checkNodeRules(const WorkflowGraph& graph, const GraphValidator& validator,
                    ValidationFindings& out) {
  for (const auto& node : graph.nodes()) {
    const auto* rules = validator.rulesFor(node.type);
    if (rules == nullptr) continue;
    // The context gets the shared list itself, so what a rule set reports lands directly among the
    // other findings.
    NodeValidationContext context(node, graph, validator.limits(), out);
    rules->validate(context);
  }
}

void checkTriggers(const WorkflowGraph& graph, ValidationFindings& out) {
  for (const auto& node : graph.nodes()) {
    if (!node.type.ends_with("_TRIGGER") || graph.incomingEdges(node.id).empty()) continue;
    out.push_back({"trigger.not-entry", "/nodes/" + node.id,
                   fmt::format("Trigger node \"{}\" ({}) has incoming edges — triggers must be "
                               "entry points.",
                               node.id, node.type),
                   "Remove the incoming edges; trigger nodes start workflows."});
  }
}

}  // namespace

GraphValidator::GraphValidator(std::set<std::string> knownNodeTypes,
                               const std::vector<NodeTypeRulesPtr>& ruleSets, WorkflowLimits limits)
    : _knownNodeTypes(std::move(knownNodeTypes)), _limits(limits) {
  for (const auto& rules : ruleSets) {
    // Null entries are skipped, and a later rule set replaces an earlier one for the same type;
    // this is how extra rule sets override built-in ones.
    if (rules) _rules.insert_or_assign(rules->nodeType(), rules);
  }
}

// Null means the type has no rule set, which callers must handle. The validator keeps ownership,
// so the pointer must not outlive it.
const NodeTypeRules* GraphValidator::rulesFor(std::string_view nodeType) const {
  auto it = _rules.find(nodeType);
  return it == _rules.end() ? nullptr : it->second.get();
}

// The order of the calls is the order in which findings appear in the result.
ValidationFindings GraphValidator::validate(const WorkflowGraph& graph) const {
  ValidationFindings out;
  checkEdgeReferences(graph, out);
  checkEntry(graph, out);
  checkTerminal(graph, *this, out);
  checkNodeTypes(graph, _knownNodeTypes, out);
  checkAliases(graph, out);
  detail::checkTemplateReferences(graph, *this, out);
  checkNodeRules(graph, *this, out);
  detail::checkPerItemRoots(graph, *this, out);
  checkTriggers(graph, out);
  return out;
}

}  // namespace stenza
