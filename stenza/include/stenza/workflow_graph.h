#pragma once
// WorkflowGraph: a parsed workflow definition — typed nodes keyed by id,
// edges that carry a handle, declared inputs and outputs, free metadata —
// and the graph queries the runtime asks of it (entry node, edges of a node,
// the next node on a handle, the alias index).
//
// Parsing is tolerant where the format says so and strict elsewhere; a full
// check of a definition is DefinitionValidator's business. toMap/toJson
// write the canonical form: keys in a fixed order, optional keys only when
// the format says so, integers kept apart from reals.
//
// Threading: a graph never changes after parsing; share it freely.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "stenza/retry_policy.h"

namespace stenza {

struct NodePosition {
  double x = 0;
  double y = 0;
  bool operator==(const NodePosition&) const = default;
};

struct NodeDefinition {
  std::string id;
  std::string type;
  // Always an object, possibly empty.
  base::Json config = base::Json::object();
  std::optional<RetryPolicy> retry;
  std::optional<std::string> compensation;
  std::optional<std::string> label;
  std::optional<std::string> alias;
  std::optional<NodePosition> position;
  std::optional<base::Json> metadata;

  base::Json toMap() const;
  // "NodeDefinition(<id>: <type>)".
  std::string toString() const;
  // Node definitions are equal when their id and type are.
  bool operator==(const NodeDefinition& other) const {
    return id == other.id && type == other.type;
  }
};

struct EdgeDefinition {
  std::string from;
  std::string to;
  std::string handle = "default";

  base::Json toMap() const;
  // "EdgeDefinition(<from> --[<handle>]--> <to>)".
  std::string toString() const;
  bool operator==(const EdgeDefinition&) const = default;
};

struct WorkflowInputDecl {
  std::string name;
  std::string type;
  std::optional<std::string> description;
  bool required = true;
  std::optional<base::Json> defaultValue;
  // Keys the declaration does not know, kept in the order read.
  base::Json extra = base::Json::object();

  // Throws TypeError for a missing or wrongly typed known key.
  static WorkflowInputDecl fromMap(const base::Json& map);
  base::Json toMap() const;
};

struct WorkflowOutputDecl {
  std::string name;
  // Template that yields the output's value when the run completes.
  std::string from;
  std::optional<std::string> type;
  base::Json extra = base::Json::object();

  static WorkflowOutputDecl fromMap(const base::Json& map);
  base::Json toMap() const;
};

class WorkflowGraph {
 public:
  // Reads a decoded document. Throws FormatError with the format's messages,
  // TypeError for a wrongly typed optional field; never returns a partial
  // graph.
  static WorkflowGraph fromMap(const base::Json& map);
  // Decodes JSON text first (a decoding failure throws FormatError with the
  // decoder's message); the root must be an object.
  static WorkflowGraph fromJson(std::string_view text);

  base::Json toMap() const;
  // Compact JSON of toMap; run snapshots hold exactly this text.
  std::string toJson() const;

  const std::string& schemaVersion() const { return _schemaVersion; }
  const std::string& name() const { return _name; }
  const std::optional<std::string>& description() const { return _description; }
  const std::optional<std::string>& status() const { return _status; }
  // In document order.
  const std::vector<NodeDefinition>& nodes() const { return _nodes; }
  const std::vector<EdgeDefinition>& edges() const { return _edges; }
  const std::vector<WorkflowInputDecl>& inputs() const { return _inputs; }
  const std::vector<WorkflowOutputDecl>& outputs() const { return _outputs; }
  const std::optional<base::Json>& metadata() const { return _metadata; }
  // Alias to node id; the first node in document order owns a shared alias.
  const std::unordered_map<std::string, std::string>& aliasIndex() const { return _aliasIndex; }

  // The node with this id, or null.
  const NodeDefinition* node(std::string_view id) const;
  bool hasNode(std::string_view id) const { return node(id) != nullptr; }

  // The one node where a run starts. Throws StateError when there is none or
  // more than one.
  const NodeDefinition& entryNode() const;
  // Ids of the nodes without incoming edges that no node names as its
  // compensation, in document order.
  std::vector<std::string> entryCandidates() const;
  std::vector<EdgeDefinition> outgoingEdges(std::string_view nodeId) const;
  // Handles of the node's outgoing edges.
  std::set<std::string> outgoingHandles(std::string_view nodeId) const;
  std::vector<EdgeDefinition> incomingEdges(std::string_view nodeId) const;
  // Target of the first edge from the node on the handle; nullopt when none.
  std::optional<std::string> resolveNext(std::string_view nodeId,
                                         std::string_view handle = "default") const;

 private:
  WorkflowGraph() = default;

  std::string _schemaVersion = "1.0";
  std::string _name;
  std::optional<std::string> _description;
  std::optional<std::string> _status;
  std::vector<NodeDefinition> _nodes;
  std::unordered_map<std::string, std::size_t> _nodeIndex;
  std::vector<EdgeDefinition> _edges;
  std::vector<WorkflowInputDecl> _inputs;
  std::vector<WorkflowOutputDecl> _outputs;
  std::optional<base::Json> _metadata;
  std::unordered_map<std::string, std::string> _aliasIndex;
};

}  // namespace stenza
