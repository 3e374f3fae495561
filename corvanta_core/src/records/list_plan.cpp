#include "records/list_plan.h"

#include <string>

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

std::string defaultOrderOf(const Entity& entity) {
  switch (entity.kind.id()) {
    case EntityKind::Line:
      return "t.\"position\" ASC, t.\"id\" ASC";
    case EntityKind::Master: {
      const Field* title = entity.field(entity.title);
      if (title && hasColumn(*title)) return "t." + q(columnOf(*title)) + " COLLATE NOCASE ASC";
      return "t.\"id\" ASC";
    }
    default:
      for (const Field& field : entity.fields) {
        if (field.type == FieldType::Date || field.type == FieldType::Datetime)
          return "t." + q(columnOf(field)) + " DESC, t.\"id\" DESC";
      }
      return "t.\"id\" DESC";
  }
}

}  // namespace

std::string titleColumnOf(const Entity& entity) {
  const Field* title = entity.field(entity.title);
  return q(title && hasColumn(*title) ? columnOf(*title) : std::string("id"));
}

ListPlan makeListPlan(const AppModel& model, const Entity& entity) {
  ListPlan plan;
  plan.entity = &entity;
  std::string columns = "t.*";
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
  plan.selectFrom = "SELECT " + columns + " FROM " + q(entity.name) + " t " + joins + " ";
  for (const Field& field : entity.fields) {
    if (isSearched(field)) plan.searchColumns.push_back("t." + q(field.name));
  }
  for (const ListLink& link : plan.links)
    plan.searchColumns.push_back(link.alias + "." + link.titleColumn);
  plan.defaultOrder = defaultOrderOf(entity);
  return plan;
}

}  // namespace corvanta::detail
