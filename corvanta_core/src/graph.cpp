/*
 * Lays out the entities of a model as boxes in columns for a graph of their links. modelEdges
 * collects the links, Depths works out the longest chain leaving each entity, and graphLayout
 * turns that depth into a column. Boxes with a given position keep it; the others are stacked
 * below the lowest of them.
 */
#include "corvanta_core/graph.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

namespace corvanta {
namespace {

// The longest chain of links leaving each entity. A walk that comes back to
// an entity on its own path counts that step as 0, so cycles end; such a 0 is
// not remembered, every finished depth is.
class Depths {
 public:
  explicit Depths(const std::vector<GraphEdge>& edges) {
    for (const GraphEdge& edge : edges) {
      // A link from an entity to itself would otherwise count as a step and make its chain longer.
      if (edge.from == edge.to) continue;
      std::vector<std::string>& targets = _links[edge.from];
      if (std::find(targets.begin(), targets.end(), edge.to) == targets.end()) {
        targets.push_back(edge.to);
      }
    }
  }

  int of(const std::string& entity) {
    std::set<std::string> path;
    return walk(entity, path);
  }

  // Covers only the entities walked so far, so of must be called for every entity first.
  int largest() const {
    int out = 0;
    for (const auto& [name, depth] : _known) out = std::max(out, depth);
    return out;
  }

 private:
  // With A and B linking to each other, asking for A first gives B 1 and A 2; asking for B first
  // gives the reverse. The order of the model's entities therefore decides.
  int walk(const std::string& entity, std::set<std::string>& path) {
    if (const auto known = _known.find(entity); known != _known.end()) return known->second;
    if (path.count(entity) > 0) return 0;
    int depth = 0;
    if (const auto links = _links.find(entity); links != _links.end()) {
      path.insert(entity);
      for (const std::string& target : links->second) {
        depth = std::max(depth, 1 + walk(target, path));
      }
      path.erase(entity);
    }
    _known[entity] = depth;
    return depth;
  }

  std::unordered_map<std::string, std::vector<std::string>> _links;
  std::unordered_map<std::string, int> _known;
};

bool isPlaced(const std::vector<GraphPlacement>& layout, const std::string& name) {
  return std::any_of(layout.begin(), layout.end(),
                     [&](const GraphPlacement& p) { return p.entity == name; });
}

}  // namespace

std::string GraphEdge::toString() const { return from + "." + field + " -> " + to; }

double graphBoxHeight(const Entity& entity) {
  // Three fields give (3 + 1) * 24 + 48 = 144.
  return (static_cast<double>(entity.fields.size()) + 1) * 24 + 48;
}

std::vector<GraphEdge> modelEdges(const AppModel& model) {
  std::vector<GraphEdge> edges;
  for (const Entity& entity : model.entities) {
    for (const Field& field : entity.fields) {
      if (field.type != FieldType::Ref && field.type != FieldType::Lines) continue;
      // Drops links whose target is not in the model, so both ends of an edge are entities that
      // exist.
      if (!field.target || model.entity(*field.target) == nullptr) continue;
      edges.push_back(GraphEdge{entity.name, field.name, *field.target});
    }
  }
  return edges;
}

std::vector<GraphPlacement> graphLayout(const AppModel& model,
                                        const std::map<std::string, GraphPoint>& placed) {
  std::vector<GraphPlacement> layout;
  std::optional<double> lowest;
  for (const Entity& entity : model.entities) {
    const auto found = placed.find(entity.name);
    // An entity name is placed once, even if the model holds it twice.
    if (found == placed.end() || isPlaced(layout, entity.name)) continue;
    layout.push_back(GraphPlacement{entity.name, found->second});
    const double bottom = found->second.y + graphBoxHeight(entity);
    lowest = lowest ? std::max(*lowest, bottom) : bottom;
  }
  const double firstFree = lowest ? *lowest + kGraphGap : 0;

  Depths depths(modelEdges(model));
  std::vector<int> depthOf;
  for (const Entity& entity : model.entities) depthOf.push_back(depths.of(entity.name));
  const int largest = depths.largest();

  std::map<int, double> nextFree;
  for (std::size_t i = 0; i < model.entities.size(); ++i) {
    const Entity& entity = model.entities[i];
    if (isPlaced(layout, entity.name)) continue;
    // The longest chain starts in column 0 and entities without outgoing links stand in the last:
    // for A -> B -> C the depths 2, 1, 0 give columns 0, 1, 2.
    const int column = largest - depthOf[i];
    const auto free = nextFree.find(column);
    const double y = free == nextFree.end() ? firstFree : free->second;
    layout.push_back(GraphPlacement{entity.name, GraphPoint{column * kGraphColumnWidth, y}});
    nextFree[column] = y + graphBoxHeight(entity) + kGraphGap;
  }
  return layout;
}

}  // namespace corvanta
