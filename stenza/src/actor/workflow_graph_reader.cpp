// Reading a definition document into a WorkflowGraph. The first problem ends
// the reading; the order of the checks decides which message a document
// with several problems gets.

#include <fmt/format.h>

#include "context/json_reading.h"
#include "stenza/errors.h"
#include "stenza/json_text.h"
#include "stenza/value_text.h"
#include "stenza/workflow_graph.h"

namespace stenza {
namespace {

using detail::presentMember;

// A member of the wrong type raises TypeError, while the structural checks below raise
// FormatError. An empty string counts as present and is returned as it is.
std::optional<std::string> optionalGraphText(const base::Json& map, const char* key,
                                             const std::string& owner) {
  const auto* value = presentMember(map, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    throw TypeError(
        fmt::format("{} \"{}\" must be a string; got {}", owner, key, valueText(*value)));
  }
  return value->get<std::string>();
}

// A position that is incomplete or not numeric is dropped instead of failing the document: {"x":
// 1} without "y" gives nullopt.
std::optional<NodePosition> readPosition(const base::Json& node) {
  const auto* position = presentMember(node, "position");
  if (position == nullptr || !position->is_object()) return std::nullopt;
  auto x = position->find("x");
  auto y = position->find("y");
  if (x == position->end() || y == position->end() || !x->is_number() || !y->is_number()) {
    return std::nullopt;
  }
  return NodePosition{x->get<double>(), y->get<double>()};
}

// Strict on type, compensation, label and alias, which throw when they have the wrong form.
// Config, metadata, retry and position are skipped when they are not objects, leaving the field at
// its default.
NodeDefinition readNode(const std::string& id, const base::Json& value) {
  if (!value.is_object()) throw FormatError(fmt::format("Node \"{}\" must be an object", id));
  const auto* type = presentMember(value, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>().empty()) {
    throw FormatError(fmt::format("Node \"{}\" missing required string field \"type\"", id));
  }
  NodeDefinition node;
  node.id = id;
  node.type = type->get<std::string>();
  if (const auto* config = presentMember(value, "config");
      config != nullptr && config->is_object()) {
    node.config = *config;
  }
  node.position = readPosition(value);
  if (const auto* metadata = presentMember(value, "metadata");
      metadata != nullptr && metadata->is_object()) {
    node.metadata = *metadata;
  }
  if (const auto* retry = presentMember(value, "retry"); retry != nullptr && retry->is_object()) {
    node.retry = RetryPolicy::fromMap(*retry);
  }
  // Becomes the start of the error text, as in: Node "a" field "label" must be a string; got 5.
  std::string owner = fmt::format("Node \"{}\" field", id);
  node.compensation = optionalGraphText(value, "compensation", owner);
  node.label = optionalGraphText(value, "label", owner);
  node.alias = optionalGraphText(value, "alias", owner);
  return node;
}

// The endpoints are only required to be strings; they are not matched against the node ids here.
// Edges keep their document order, which resolveNext depends on when several share a source and a
// handle.
std::vector<EdgeDefinition> readEdges(const base::Json& map) {
  const auto* edges = presentMember(map, "edges");
  if (edges == nullptr || !edges->is_array()) {
    throw FormatError("Workflow.edges must be an array");
  }
  std::vector<EdgeDefinition> result;
  for (std::size_t i = 0; i < edges->size(); ++i) {
    const auto& edge = (*edges)[i];
    if (!edge.is_object()) throw FormatError(fmt::format("edges[{}] must be an object", i));
    const auto* from = presentMember(edge, "from");
    const auto* to = presentMember(edge, "to");
    if (from == nullptr || to == nullptr || !from->is_string() || !to->is_string()) {
      throw FormatError(fmt::format("edges[{}] requires string \"from\" and \"to\"", i));
    }
    // An absent handle becomes "default", the value EdgeDefinition::toMap leaves out when writing.
    auto handle = optionalGraphText(edge, "handle", fmt::format("edges[{}] field", i));
    result.push_back(
        {from->get<std::string>(), to->get<std::string>(), handle.value_or("default")});
  }
  return result;
}

// Decl needs a static fromMap taking a JSON object. A missing or non-array list gives an empty
// result, and elements that are not objects are skipped, so positions in the result can differ
// from those in the document.
template <typename Decl>
std::vector<Decl> readDecls(const base::Json& map, const char* key) {
  std::vector<Decl> decls;
  const auto* list = presentMember(map, key);
  if (list == nullptr || !list->is_array()) return decls;
  for (const auto& element : *list) {
    if (element.is_object()) decls.push_back(Decl::fromMap(element));
  }
  return decls;
}

// Definitions nest far less; deeper documents are refused before any part
// of them is copied, since copying and writing JSON recurse per level.
constexpr std::size_t kMaxDepth = 512;

// Walks with its own stack, since a recursive check could itself run out of call stack on the
// documents it is meant to refuse. The root has depth 1 and only objects and arrays count: with
// limit 2, [[1]] passes, while [[[]]] has an array at depth 3 and returns true.
bool nestedDeeperThan(const base::Json& root, std::size_t limit) {
  std::vector<std::pair<const base::Json*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    // The pair is copied, not referenced, because pop_back destroys the element on the next line.
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

// The text is parsed in full before fromMap measures its nesting, so the depth limit does not
// restrain the parser.
WorkflowGraph WorkflowGraph::fromJson(std::string_view text) {
  const base::Json document = parseJsonText(text);
  if (!document.is_object()) throw FormatError("Workflow root must be an object");
  return fromMap(document);
}

WorkflowGraph WorkflowGraph::fromMap(const base::Json& map) {
  if (!map.is_object()) throw FormatError("Workflow root must be an object");
  // Has to stay ahead of the reads below, which copy whole subtrees such as config and metadata.
  if (nestedDeeperThan(map, kMaxDepth)) {
    throw FormatError(
        fmt::format("Workflow definition is nested deeper than {} levels", kMaxDepth));
  }
  const auto* name = presentMember(map, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    throw FormatError("Workflow.name is required and must be a non-empty string");
  }
  const auto* nodes = presentMember(map, "nodes");
  if (nodes == nullptr || !nodes->is_object())
    throw FormatError("Workflow.nodes must be an object");

  WorkflowGraph graph;
  graph._name = name->get<std::string>();
  for (const auto& [id, value] : nodes->items()) {
    // The index entry is made before the push, while size() is still the position the new node
    // will take: the first node gets 0, the second 1. Swapping the two lines would shift each
    // lookup by one.
    graph._nodeIndex.emplace(id, graph._nodes.size());
    graph._nodes.push_back(readNode(id, value));
  }
  for (const auto& node : graph._nodes) {
    // emplace keeps an existing entry, so when two nodes share an alias it stays with the one that
    // comes first in _nodes. Empty aliases are not indexed.
    if (node.alias && !node.alias->empty()) graph._aliasIndex.emplace(*node.alias, node.id);
  }
  // Edges are read before the text fields further down, so a document with a bad edge and a
  // numeric schemaVersion reports the edge.
  graph._edges = readEdges(map);
  graph._inputs = readDecls<WorkflowInputDecl>(map, "inputs");
  graph._outputs = readDecls<WorkflowOutputDecl>(map, "outputs");
  if (const auto* metadata = presentMember(map, "metadata");
      metadata != nullptr && metadata->is_object()) {
    graph._metadata = *metadata;
  }
  // toMap writes the version unconditionally, so a document that came without one has "1.0" after
  // being read and written again.
  graph._schemaVersion = optionalGraphText(map, "schemaVersion", "Workflow field").value_or("1.0");
  graph._description = optionalGraphText(map, "description", "Workflow field");
  graph._status = optionalGraphText(map, "status", "Workflow field");
  return graph;
}

}  // namespace stenza
