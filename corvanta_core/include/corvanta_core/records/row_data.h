#pragma once
// What record reading answers: one record as read (RowData), the sort of a
// list (Sort) and the choices of a list call (ListOptions).
//
// Threading: plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// One record as read; a snapshot that nothing updates afterwards.
struct RowData {
  std::string entity;
  std::int64_t id = 0;
  // Field name to stored value, in this order: "id"; for a line entity
  // "parent_id" and "position"; then, in field order, every field with a
  // column (a single-valued link holds the linked record's id) and every
  // formula field's computed value. Values are as SQLite gives them: integers,
  // reals, texts or null.
  base::Json values = base::Json::object();
  // Single-valued link name to the linked record's title, for links whose
  // record exists and has a title value.
  std::map<std::string, std::string> titles;
  // Many-valued link name to the linked ids in link order (empty when none).
  std::map<std::string, std::vector<std::int64_t>> many;
  // Line entity name to its rows in line order; filled by Records::get only.
  std::map<std::string, std::vector<RowData>> lines;

  // The value of the field name in `values`; null when absent.
  const base::Json& operator[](std::string_view name) const;
};

struct Sort {
  // Name of the field to sort by.
  std::string field;
  bool descending = false;
  bool operator==(const Sort&) const = default;
};

// The choices of Records::list; every one is optional.
struct ListOptions {
  // Field name (or "id") to the value the records must hold; null selects
  // records without a value. Keys that name no field with a column are
  // ignored.
  base::Json where = base::Json::object();
  std::optional<std::int64_t> parentId;
  // Text looked for (SQLite LIKE, ASCII case ignored) in the text-like
  // columns and the titles of single-valued links.
  std::optional<std::string> search;
  // Absent: the sort of the view's or the entity's list.
  std::optional<Sort> sort;
  // A saved view whose filter applies and whose list spec counts first; none
  // by default. Held by value: a call may reload the model it came from.
  std::optional<SavedView> view;
  std::optional<std::int64_t> limit;
  // Rows of the list passed over before the first one answered.
  std::optional<std::int64_t> offset;
  // Only the records of one group of a grouped list: the group field's name
  // and the group's value as ListAggregates::groups answers it.
  struct Group {
    std::string field;
    base::Json value;
  };
  std::optional<Group> group;
  // Only the records whose many-valued link of that name holds the id.
  struct Holds {
    std::string field;
    std::int64_t id = 0;
  };
  std::optional<Holds> holds;
};

}  // namespace corvanta
