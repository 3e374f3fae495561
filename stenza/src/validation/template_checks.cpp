/*
 * Checks the "${...}" templates in node configs against the workflow graph and appends what it
 * finds to `out`. One pass resolves `inputs.` references against the declared inputs and `steps.`
 * references against the nodes that precede the referring node. The other looks only at config
 * keys evaluated per item and requires a known root name. Both go through the nodes in graph
 * order, get their expressions from walkTemplates and report paths of the form
 * "/nodes/<id>/config/<key>". The first pass shares one ancestor cache among all nodes of a call.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "validation/graph_checks.h"
#include "validation/template_scan.h"

namespace stenza::detail {
namespace {

using AncestorSet = std::unordered_set<std::string>;

// Ancestors by following edges backwards; computed on first need per node
// and kept for the rest of the validation.
class Ancestors {
 public:
  // Turns the edges around once, so that later lookups need no scan. A duplicate edge repeats a
  // predecessor, which the `found` set in of() absorbs.
  explicit Ancestors(const WorkflowGraph& graph) {
    for (const auto& edge : graph.edges()) _predecessors[edge.to].push_back(edge.from);
  }

  // Walks with an explicit stack rather than recursion. With edges A->B and B->C, of("C") starts
  // from {B}, pops B, pushes A and ends with {B, A}. The node itself is in the result only when it
  // lies on a cycle. The returned reference outlives later calls, since unordered_map keeps its
  // elements in place when it rehashes.
  const AncestorSet& of(const std::string& id) {
    auto cached = _cache.find(id);
    if (cached != _cache.end()) return cached->second;
    AncestorSet found;
    std::vector<std::string> stack = predecessors(id);
    while (!stack.empty()) {
      auto current = std::move(stack.back());
      stack.pop_back();
      // A node seen before is not expanded again. This ends the walk on a cyclic graph and saves
      // work where branches meet.
      if (!found.insert(current).second) continue;
      for (const auto& next : predecessors(current)) stack.push_back(next);
    }
    return _cache.emplace(id, std::move(found)).first->second;
  }

 private:
  // Returns a copy because of() uses the result as its stack and empties it.
  std::vector<std::string> predecessors(const std::string& id) const {
    auto it = _predecessors.find(id);
    return it == _predecessors.end() ? std::vector<std::string>{} : it->second;
  }

  std::unordered_map<std::string, std::vector<std::string>> _predecessors;
  std::unordered_map<std::string, AncestorSet> _cache;
};

// The expression must start with the prefix; the callers test that first. "steps.fetch.output.id"
// with "steps." leaves "fetch.output.id" and yields "fetch". Without a further dot the whole rest
// is returned.
std::string_view segmentAfter(std::string_view expression, std::string_view prefix) {
  auto rest = expression.substr(prefix.size());
  return rest.substr(0, rest.find('.'));
}

std::string unknownStepRemedy(const WorkflowGraph& graph) {
  // The ordered set sorts the names and lists an alias equal to a node id once.
  std::set<std::string> names;
  for (const auto& node : graph.nodes()) names.insert(node.id);
  for (const auto& [alias, id] : graph.aliasIndex()) names.insert(alias);
  if (names.empty()) return "Reference an existing node id or alias.";
  return fmt::format("Reference an existing node id or alias. Available: {}.",
                     fmt::join(names, ", "));
}

struct ReferenceCheck {
  const WorkflowGraph& graph;
  const std::set<std::string>& inputs;
  Ancestors& ancestors;
  ValidationFindings& out;

  void operator()(const NodeDefinition& node, std::string_view expression,
                  const std::string& path) {
    if (expression.starts_with("inputs.")) {
      auto name = std::string(segmentAfter(expression, "inputs."));
      if (inputs.contains(name)) return;
      out.push_back({"template.unknown-input", path,
                     fmt::format("Template references undeclared input \"{}\".", name),
                     "Declare it in workflow.inputs, or fix the reference."});
      return;
    }
    // Expressions with any other root pass unreported here.
    if (!expression.starts_with("steps.")) return;
    auto reference = std::string(segmentAfter(expression, "steps."));
    auto alias = graph.aliasIndex().find(reference);
    // An alias wins over a node id of the same text. The findings quote the reference as written,
    // not the id it resolved to.
    const std::string& id = alias != graph.aliasIndex().end() ? alias->second : reference;
    if (!graph.hasNode(id)) {
      out.push_back({"template.unknown-step", path,
                     fmt::format("Template references unknown step \"{}\".", reference),
                     unknownStepRemedy(graph)});
      return;
    }
    // A reference to the node itself is accepted without looking at the edges. With edges A->B and
    // A->C, a reference from B to C is reported, since nothing makes C run first.
    if (id == node.id || ancestors.of(node.id).contains(id)) return;
    out.push_back({"template.forward-reference", path,
                   fmt::format("Template references step \"{}\", which does not run before \"{}\". "
                               "Step outputs are only available to nodes downstream of the step.",
                               reference, node.id),
                   "Restructure so the referenced step runs before this one, or use an external "
                   "correlation mechanism (e.g. REGISTER_CALLBACK)."});
  }
};

}  // namespace

void checkTemplateReferences(const WorkflowGraph& graph, const GraphValidator& validator,
                             ValidationFindings& out) {
  std::set<std::string> inputs;
  for (const auto& input : graph.inputs()) inputs.insert(input.name);
  Ancestors ancestors(graph);
  ReferenceCheck check{graph, inputs, ancestors, out};
  for (const auto& node : graph.nodes()) {
    const auto* rules = validator.rulesFor(node.type);
    // A node type without rules has no foreign keys, so its whole config is checked. A foreign key
    // is skipped with everything below it.
    auto foreign = rules != nullptr ? rules->foreignScopeConfigKeys() : std::set<std::string>{};
    auto configPath = "/nodes/" + node.id + "/config";
    for (const auto& [key, value] : node.config.items()) {
      if (foreign.contains(key)) continue;
      walkTemplates(value, configPath + "/" + key,
                    [&](std::string_view expression, const std::string& path) {
                      check(node, expression, path);
                    });
    }
  }
}

void checkPerItemRoots(const WorkflowGraph& graph, const GraphValidator& validator,
                       ValidationFindings& out) {
  // The transparent comparator lets a string_view be looked up without building a string.
  static const std::set<std::string, std::less<>> kRoots = {"index", "inputs", "item", "secrets",
                                                            "steps"};
  for (const auto& node : graph.nodes()) {
    const auto* rules = validator.rulesFor(node.type);
    if (rules == nullptr) continue;
    for (const auto& key : rules->perItemConfigKeys()) {
      auto value = node.config.find(key);
      if (value == node.config.end()) continue;
      auto onTemplate = [&](std::string_view expression, const std::string& path) {
        auto dot = expression.find('.');
        // Without a dot, substr(0, npos) takes the whole expression as root, so "item" alone
        // passes. For "items.name" the root is "items", the rest is "name", and the message
        // suggests `${item.name}`.
        auto root = expression.substr(0, dot);
        if (kRoots.contains(root)) return;
        auto rest = dot == std::string_view::npos ? std::string_view() : expression.substr(dot + 1);
        out.push_back({"template.unknown-per-item-root", path,
                       fmt::format("Template \"${{{}}}\" uses unknown root \"{}\" in a per-item "
                                   "scope. Did you mean `${{item.{}}}` (singular)?",
                                   expression, root, rest),
                       "Valid roots in per-item scope: index, inputs, item, secrets, steps."});
      };
      walkTemplates(*value, "/nodes/" + node.id + "/config/" + key, onTemplate);
    }
  }
}

}  // namespace stenza::detail
