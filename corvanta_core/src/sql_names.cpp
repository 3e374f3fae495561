/*
 * Decides where a field's value is stored and under what name: a column of its own, a join table
 * for a link to several records, or nowhere for lines and formulas.
 */
#include "corvanta_core/sql_names.h"

#include "base/sqlite.h"

namespace corvanta {

std::string q(std::string_view name) { return base::quoteIdentifier(name); }

std::string columnOf(const Field& field) {
  if (field.type == FieldType::Ref) return field.name + "_id";
  return field.name;
}

std::string joinTable(const Entity& entity, const Field& field) {
  return entity.name + "__" + field.name;
}

bool hasColumn(const Field& field) {
  if (field.type == FieldType::Lines || field.type == FieldType::Formula) return false;
  return !(field.type == FieldType::Ref && field.many);
}

Place placeOf(const Field& field) {
  // Must come before hasColumn, which also says no to such a link and would turn it into None.
  if (field.type == FieldType::Ref && field.many) return Place::Join;
  return hasColumn(field) ? Place::Column : Place::None;
}

bool isSystem(const Entity& entity, std::string_view name) {
  if (name == "id" || name == "created_at" || name == "updated_at") return true;
  return entity.kind == EntityKind::Line &&
         (name == "parent" || name == "parent_id" || name == "position");
}

}  // namespace corvanta
