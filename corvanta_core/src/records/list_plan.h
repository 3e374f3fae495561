#pragma once
// The parts of an entity's list statement that depend only on the model:
// columns with the compiled formula columns, the joins that bring the titles
// of single-valued links, the searched columns and the default order. Built
// once per entity and model; see Records::plan.
//
// Threading: plain values; the pointers point into the model it was built
// from and die with it.

#include <string>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta::detail {

// One single-valued link of the entity, numbered in field order.
struct ListLink {
  const Field* field = nullptr;
  // "r<i>" when the target exists; links without a target keep their number.
  std::string alias;
  const Entity* target = nullptr;
  // The target's title column, quoted.
  std::string titleColumn;
  // The target's title field when it has one by that name.
  const Field* titleField = nullptr;
};

struct ListPlan {
  const Entity* entity = nullptr;
  // "SELECT t.*, ... FROM "<entity>" t <joins> " up to where WHERE goes.
  std::string selectFrom;
  std::vector<const Field*> formulas;
  // Links whose target exists, in field order.
  std::vector<ListLink> links;
  std::vector<const Field*> manyLinks;
  std::vector<std::string> searchColumns;
  std::string defaultOrder;
};

// The plan of the entity under the model. Throws FormulaError when a formula
// field no longer compiles.
ListPlan makeListPlan(const AppModel& model, const Entity& entity);

// "t.\"<title column>\"" of the entity: its title field's column when that
// field exists and has one, else id (unqualified).
std::string titleColumnOf(const Entity& entity);

}  // namespace corvanta::detail
