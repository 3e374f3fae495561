#include "records/list_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/sql_names.h"

namespace corvanta::detail {
namespace {

bool isSearched(const Field& field) {
  switch (field.type.id()) {
    case FieldType::Ref:
    case FieldType::Lines:
    case FieldType::Formula:
    case FieldType::Integer:
    case FieldType::Money:
    case FieldType::Boolean:
    case FieldType::Decimal:
    case FieldType::Percent:
      return false;
    default:
      return true;
  }
}

// The entity's own order over the table or select named `from`.
std::string defaultOrderOf(const Entity& entity, const std::string& from) {
  const std::string id = from + ".\"id\"";
  switch (entity.kind.id()) {
    case EntityKind::Line:
      return from + ".\"position\" ASC, " + id + " ASC";
    case EntityKind::Master: {
      const Field* title = entity.field(entity.title);
      if (title && hasColumn(*title))
        return from + "." + q(columnOf(*title)) + " COLLATE NOCASE ASC";
      return id + " ASC";
    }
    default:
      for (const Field& field : entity.fields) {
        if (field.type == FieldType::Date || field.type == FieldType::Datetime)
          return from + "." + q(columnOf(field)) + " DESC, " + id + " DESC";
      }
      return id + " DESC";
  }
}

std::unordered_set<std::string> tableColumns(base::Database& db, const std::string& table) {
  std::unordered_set<std::string> columns;
  base::Statement info = db.prepare("SELECT name FROM pragma_table_info(?)");
  info.bind(1, table);
  while (info.step()) columns.insert(info.getText(0));
  return columns;
}

// The stored values of the entity's records, in RowData::values order, each
// named once in the select list when the table has its column.
std::string selectValues(const Entity& entity, base::Database& db, ListPlan& plan) {
  const std::unordered_set<std::string> present = tableColumns(db, entity.name);
  std::unordered_map<std::string, int> selected;
  std::string columns;
  const auto add = [&](std::string key, const std::string& column) {
    int index = -1;
    if (present.contains(column)) {
      auto [found, added] = selected.emplace(column, static_cast<int>(selected.size()));
      if (added) columns += (columns.empty() ? "t." : ", t.") + q(column);
      index = found->second;
    }
    plan.values.push_back({std::move(key), index});
  };
  add("id", "id");
  plan.idColumn = plan.values.back().column;
  if (entity.kind == EntityKind::Line) {
    add("parent_id", "parent_id");
    add("position", "position");
  }
  // Formula values come after the stored columns; their result columns are
  // numbered once all stored ones are known.
  std::vector<std::size_t> formulaSlots;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Formula) {
      formulaSlots.push_back(plan.values.size());
      plan.values.push_back({field.name, -1});
    } else if (hasColumn(field)) {
      add(field.name, columnOf(field));
    }
  }
  // Without any column the table is missing: the statement still names it,
  // so preparing it reports that.
  if (columns.empty()) columns = "NULL";
  int next = std::max(static_cast<int>(selected.size()), 1);
  for (std::size_t slot : formulaSlots) plan.values[slot].column = next++;
  plan.firstTitleColumn = next;
  return columns;
}

}  // namespace

std::string titleColumnOf(const Entity& entity) {
  const Field* title = entity.field(entity.title);
  return q(title && hasColumn(*title) ? columnOf(*title) : std::string("id"));
}

std::string groupKeySql(const Field& field, const std::string& from) {
  const std::string value =
      from + "." + q(field.type == FieldType::Formula ? field.name : columnOf(field));
  if (field.type != FieldType::Boolean) return value;
  return "(CASE WHEN typeof(" + value + ") IN ('integer', 'real') AND " + value +
         " = 1 THEN 1 ELSE 0 END)";
}

bool readsLinks(const ListPlan& plan, const std::string& sql) {
  for (const ListLink& link : plan.links) {
    if (sql.find(link.alias + ".") != std::string::npos) return true;
  }
  return false;
}

ListPlan makeListPlan(const AppModel& model, const Entity& entity, base::Database& db,
                      std::int64_t schemaVersion) {
  ListPlan plan;
  plan.entity = &entity;
  plan.schemaVersion = schemaVersion;
  std::string columns = selectValues(entity, db, plan);
  for (const std::string& select : formulaSelects(model, entity)) columns += ", " + select;
  std::string joins;
  int number = 0;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Formula) plan.formulas.push_back(&field);
    if (field.type == FieldType::Ref && field.many) plan.manyLinks.push_back(&field);
    if (field.type != FieldType::Ref || field.many) continue;
    const int index = number++;
    const Entity* target = field.target ? model.entity(*field.target) : nullptr;
    if (!target) continue;
    ListLink link{&field, "r" + std::to_string(index), target, titleColumnOf(*target),
                  target->field(target->title)};
    if (!joins.empty()) joins += ' ';
    joins += "LEFT JOIN " + q(target->name) + " " + link.alias + " ON " + link.alias +
             ".\"id\" = t." + q(columnOf(field));
    columns += ", " + link.alias + "." + link.titleColumn + " AS " + q(field.name + ":title");
    plan.links.push_back(std::move(link));
  }
  plan.selectColumns = "SELECT " + columns + " FROM ";
  plan.joins = joins;
  plan.selectFrom = plan.selectColumns + q(entity.name) + " t " + joins + " ";
  for (const Field& field : entity.fields) {
    if (isSearched(field)) plan.searchConditions.push_back("t." + q(field.name) + " LIKE ?");
  }
  // A link's title is looked for in its target's table once, not through
  // the join for every record.
  for (const ListLink& link : plan.links) {
    plan.searchConditions.push_back("t." + q(columnOf(*link.field)) + " IN (SELECT \"id\" FROM " +
                                    q(link.target->name) + " WHERE " + link.titleColumn +
                                    " LIKE ?)");
  }
  plan.defaultOrder = defaultOrderOf(entity, "t");
  plan.defaultOrderInSelect = defaultOrderOf(entity, "s");
  return plan;
}

}  // namespace corvanta::detail
