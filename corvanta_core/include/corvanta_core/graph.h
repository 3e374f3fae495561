#pragma once
// The model as a graph for the builder screens: one box per entity, one
// arrow per link field. modelEdges lists the links; graphLayout places the
// boxes on a grid of columns, keeps boxes placed before, and puts each new
// box into a column by the length of the longest chain of links leaving it,
// so an entity lies left of what it links to.
//
// Threading: pure functions of their arguments, safe from any thread.

#include <map>
#include <string>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta {

// A ref (one or many) or lines field whose target entity exists.
struct GraphEdge {
  // The entity that holds the link field.
  std::string from;
  std::string field;
  // The linked entity.
  std::string to;

  // "<from>.<field> -> <to>".
  std::string toString() const;
  bool operator==(const GraphEdge&) const = default;
};

// A box's place: x grows to the right, y downward.
struct GraphPoint {
  double x = 0;
  double y = 0;
  bool operator==(const GraphPoint&) const = default;
};

struct GraphPlacement {
  std::string entity;
  GraphPoint at;
  bool operator==(const GraphPlacement&) const = default;
};

inline constexpr double kGraphColumnWidth = 320;
inline constexpr double kGraphGap = 40;

// (fields + 1) * 24 + 48.
double graphBoxHeight(const Entity& entity);

// The links in model order: entities in order, then their fields in order.
std::vector<GraphEdge> modelEdges(const AppModel& model);

// Every entity's place: first the entities found in `placed` (positions
// kept exactly), then the new ones, each group in model order. Entries of
// `placed` that name no entity are ignored.
std::vector<GraphPlacement> graphLayout(const AppModel& model,
                                        const std::map<std::string, GraphPoint>& placed = {});

}  // namespace corvanta
