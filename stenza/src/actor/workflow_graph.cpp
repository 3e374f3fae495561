/*
 * Writes a workflow graph back out as JSON and answers questions about its shape: a node by id,
 * the single entry, the edges around a node, the next step for a handle. Lookups by id go through
 * _nodeIndex, which holds positions in _nodes, so the two have to change together. Edge queries
 * scan _edges from front to back, which makes the order of the edges part of the result.
 */
#include "stenza/workflow_graph.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "stenza/errors.h"

namespace stenza {

// The id is left out because WorkflowGraph::toMap uses it as the key of this object. Unset
// optional fields and an empty config are omitted rather than written as null.
base::Json NodeDefinition::toMap() const {
  base::Json map = base::Json::object();
  map["type"] = type;
  if (!config.empty()) map["config"] = config;
  if (retry) map["retry"] = retry->toMap();
  if (compensation) map["compensation"] = *compensation;
  if (label) map["label"] = *label;
  if (alias) map["alias"] = *alias;
  if (position) map["position"] = base::Json{{"x", position->x}, {"y", position->y}};
  if (metadata) map["metadata"] = *metadata;
  return map;
}

std::string NodeDefinition::toString() const { return "NodeDefinition(" + id + ": " + type + ")"; }

base::Json EdgeDefinition::toMap() const {
  base::Json map = base::Json::object();
  map["from"] = from;
  map["to"] = to;
  // readEdges fills in "default" when an edge names no handle, so dropping it here loses nothing
  // on a round trip.
  if (handle != "default") map["handle"] = handle;
  return map;
}

std::string EdgeDefinition::toString() const {
  return "EdgeDefinition(" + from + " --[" + handle + "]--> " + to + ")";
}

// Nodes and edges are written even when empty, because fromMap refuses a document without them.
// Empty inputs and outputs can be dropped, since reading gives empty lists again.
base::Json WorkflowGraph::toMap() const {
  base::Json map = base::Json::object();
  map["schemaVersion"] = _schemaVersion;
  map["name"] = _name;
  if (_description) map["description"] = *_description;
  if (_status) map["status"] = *_status;
  if (!_inputs.empty()) {
    base::Json list = base::Json::array();
    for (const auto& input : _inputs) list.push_back(input.toMap());
    map["inputs"] = std::move(list);
  }
  if (!_outputs.empty()) {
    base::Json list = base::Json::array();
    for (const auto& output : _outputs) list.push_back(output.toMap());
    map["outputs"] = std::move(list);
  }
  base::Json nodes = base::Json::object();
  for (const auto& node : _nodes) nodes[node.id] = node.toMap();
  map["nodes"] = std::move(nodes);
  base::Json edges = base::Json::array();
  for (const auto& edge : _edges) edges.push_back(edge.toMap());
  map["edges"] = std::move(edges);
  if (_metadata) map["metadata"] = *_metadata;
  return map;
}

std::string WorkflowGraph::toJson() const { return base::dumpCompact(toMap()); }

// Returns null for an unknown id. The pointer leads into _nodes, so it must not be used after the
// graph is gone or that vector has changed.
const NodeDefinition* WorkflowGraph::node(std::string_view id) const {
  auto it = _nodeIndex.find(std::string(id));
  return it == _nodeIndex.end() ? nullptr : &_nodes[it->second];
}

std::vector<std::string> WorkflowGraph::entryCandidates() const {
  // A compensation node is reached through another node's compensation field, not through an edge,
  // so without this set it would look like an entry. With nodes a, b, c, an edge a to b, and c as
  // the compensation of a, only a is left.
  std::set<std::string, std::less<>> compensationTargets;
  for (const auto& node : _nodes) {
    if (node.compensation) compensationTargets.insert(*node.compensation);
  }
  std::set<std::string, std::less<>> targets;
  for (const auto& edge : _edges) targets.insert(edge.to);
  std::vector<std::string> candidates;
  for (const auto& node : _nodes) {
    if (!compensationTargets.contains(node.id) && !targets.contains(node.id)) {
      candidates.push_back(node.id);
    }
  }
  return candidates;
}

// Demands exactly one candidate and throws StateError otherwise; a graph with no nodes ends in the
// first error too.
const NodeDefinition& WorkflowGraph::entryNode() const {
  auto candidates = entryCandidates();
  if (candidates.empty()) {
    throw StateError("Workflow has no entry node (every node has incoming edges)");
  }
  if (candidates.size() > 1) {
    throw StateError(fmt::format("Workflow has {} entry nodes: [{}]", candidates.size(),
                                 fmt::join(candidates, ", ")));
  }
  // The id was just taken from _nodes, so the dereference relies on _nodeIndex covering each node
  // there.
  return *node(candidates.front());
}

std::vector<EdgeDefinition> WorkflowGraph::outgoingEdges(std::string_view nodeId) const {
  std::vector<EdgeDefinition> result;
  for (const auto& edge : _edges) {
    if (edge.from == nodeId) result.push_back(edge);
  }
  return result;
}

// Edges that share a handle collapse into one entry, so the size counts distinct handles, not
// edges.
std::set<std::string> WorkflowGraph::outgoingHandles(std::string_view nodeId) const {
  std::set<std::string> handles;
  for (const auto& edge : _edges) {
    if (edge.from == nodeId) handles.insert(edge.handle);
  }
  return handles;
}

std::vector<EdgeDefinition> WorkflowGraph::incomingEdges(std::string_view nodeId) const {
  std::vector<EdgeDefinition> result;
  for (const auto& edge : _edges) {
    if (edge.to == nodeId) result.push_back(edge);
  }
  return result;
}

// The first matching edge wins. With a --[ok]--> b listed before a --[ok]--> c, the answer is b;
// outgoingEdges returns both.
std::optional<std::string> WorkflowGraph::resolveNext(std::string_view nodeId,
                                                      std::string_view handle) const {
  for (const auto& edge : _edges) {
    if (edge.from == nodeId && edge.handle == handle) return edge.to;
  }
  return std::nullopt;
}

}  // namespace stenza
