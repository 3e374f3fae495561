#pragma once
// The parts of an entity's list statement that depend only on the model and
// the table's columns: the selected columns with the compiled formula
// columns, the joins that bring the titles of single-valued links, which
// result column holds which value, the searched columns and the default
// order. Built once per entity, model and schema; see Records::plan.
//
// Threading: plain values; the pointers point into the model it was built
// from and die with it.

#include <cstdint>
#include <set>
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
  // The result column that holds the title.
  int column = -1;
};

// One key of RowData::values and the result column that holds its value;
// -1 when the table lacks the column (the value reads as null).
struct ListValue {
  std::string key;
  int column = -1;
};

struct ListPlan {
  const Entity* entity = nullptr;
  // The table's schema version the plan was made under.
  std::int64_t schemaVersion = 0;
  // "SELECT t."id", ... FROM "<entity>" t <joins> " up to where WHERE goes.
  std::string selectFrom;
  // Keys in RowData order; the first is "id" at result column 0.
  std::vector<ListValue> values;
  // Links whose target exists, in field order.
  std::vector<ListLink> links;
  std::vector<const Field*> manyLinks;
  std::vector<std::string> searchColumns;
  std::string defaultOrder;
};

// The plan of the entity under the model, selecting only the columns the
// table has (`columns`, as PRAGMA table_info names them). Throws FormulaError
// when a formula field no longer compiles.
ListPlan makeListPlan(const AppModel& model, const Entity& entity,
                      const std::set<std::string>& columns);

// "t.\"<title column>\"" of the entity: its title field's column when that
// field exists and has one, else id (unqualified).
std::string titleColumnOf(const Entity& entity);

}  // namespace corvanta::detail
