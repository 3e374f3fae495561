/*
 * Turns entity and field definitions into SQLite tables, columns, join tables and unique indexes,
 * and supplies the fields an entity starts with. createTable and addColumn share columnSql, so a
 * field gets the same column type whether it arrives with its table or later. Join tables and
 * unique indexes are separate steps that createTable does not take. The statements run at once
 * through the operation context, while the field and title helpers change no tables.
 */
#include "corvanta_core/ops/record_tables.h"

#include "corvanta_core/naming.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"

namespace corvanta {
namespace {

// SQLite accepts an expression as a column default only inside parentheses; the stamp is UTC text
// with milliseconds, so sorting it as text sorts it by time.
constexpr const char* kStampDefault =
    " TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))";

Field implicitField(AppModel& model, const char* name, FieldType type) {
  return Field(model.newId("f"), name, type);
}

}  // namespace

// Builds the starting fields in memory, with new ids but no SQL. A Document's date defaults to a
// day and a Log's to a moment. Kinds not named here fall through to a required name. Whatever the
// kind, at least one field results that repairTitle can use as a title.
std::vector<Field> implicitFields(AppModel& model, EntityKind kind, std::string_view entityName) {
  std::vector<Field> fields;
  if (kind == EntityKind::Document) {
    Field number = implicitField(model, "number", FieldType::AutoNumber);
    number.prefix = numberPrefix(entityName);
    Field date = implicitField(model, "date", FieldType::Date);
    date.defaultValue = "today()";
    fields.push_back(std::move(number));
    fields.push_back(std::move(date));
    return fields;
  }
  if (kind == EntityKind::Log) {
    Field date = implicitField(model, "date", FieldType::Datetime);
    date.defaultValue = "now()";
    fields.push_back(std::move(date));
    return fields;
  }
  if (kind == EntityKind::Line) {
    fields.push_back(implicitField(model, "description", FieldType::Text));
    return fields;
  }
  Field name = implicitField(model, "name", FieldType::Text);
  name.required = true;
  fields.push_back(std::move(name));
  return fields;
}

// A single link becomes a foreign key without a default, so rows that exist when addColumn runs
// hold NULL in it.
std::string columnSql(const Field& field) {
  if (field.type == FieldType::Ref && !field.many) {
    return "INTEGER REFERENCES " + q(field.target.value_or("")) + "(" + q("id") + ")";
  }
  return std::string(sqlType(field.type));
}

void createTable(OpContext& ctx, const Entity& entity) {
  std::vector<std::string> columns = {q("id") + " INTEGER PRIMARY KEY",
                                      q("created_at") + kStampDefault,
                                      q("updated_at") + kStampDefault};
  // A line row cannot exist without its parent row, and the cascade deletes it with the parent
  // when foreign keys are enforced.
  if (entity.kind == EntityKind::Line) {
    columns.push_back(q("parent_id") + " INTEGER NOT NULL REFERENCES " +
                      q(entity.parent.value_or("")) + "(" + q("id") + ") ON DELETE CASCADE");
    columns.push_back(q("position") + " INTEGER NOT NULL DEFAULT 0");
  }
  for (const Field& field : entity.fields) {
    if (hasColumn(field)) columns.push_back(q(columnOf(field)) + " " + columnSql(field));
  }
  std::string sql = "CREATE TABLE " + q(entity.name) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += columns[i];
  }
  ctx.exec(sql + ")");
}

void addColumn(OpContext& ctx, const Entity& entity, const Field& field) {
  ctx.exec("ALTER TABLE " + q(entity.name) + " ADD COLUMN " + q(columnOf(field)) + " " +
           columnSql(field));
}

// Both ends cascade, so deleting either record removes the pair but not the other record. The
// composite primary key allows a given pair once.
void createJoin(OpContext& ctx, const Entity& entity, const Field& field) {
  ctx.exec("CREATE TABLE " + q(joinTable(entity, field)) + " (" + q("from_id") +
           " INTEGER NOT NULL REFERENCES " + q(entity.name) + "(" + q("id") +
           ") ON DELETE CASCADE, " + q("to_id") + " INTEGER NOT NULL REFERENCES " +
           q(field.target.value_or("")) + "(" + q("id") + ") ON DELETE CASCADE, PRIMARY KEY (" +
           q("from_id") + ", " + q("to_id") + "))");
}

// createUnique and dropUnique both rely on this name. It follows the current entity and field
// names, so dropping after a rename would miss the old index, silently because of IF EXISTS.
std::string uniqueIndex(const Entity& entity, const Field& field) {
  return "ux_" + entity.name + "_" + field.name;
}

void createUnique(OpContext& ctx, const Entity& entity, const Field& field) {
  ctx.exec("CREATE UNIQUE INDEX " + q(uniqueIndex(entity, field)) + " ON " + q(entity.name) + " (" +
           q(columnOf(field)) + ")");
}

void dropUnique(OpContext& ctx, const Entity& entity, const Field& field) {
  ctx.exec("DROP INDEX IF EXISTS " + q(uniqueIndex(entity, field)));
}

// Counts the values that repeat, not the rows: a, a, a, b, b, c gives 2. NULLs are left out
// because a SQLite unique index lets them repeat.
std::int64_t duplicates(OpContext& ctx, const Entity& entity, const Field& field) {
  const std::string column = q(columnOf(field));
  return ctx.count("SELECT count(*) FROM (SELECT " + column + " FROM " + q(entity.name) +
                   " WHERE " + column + " IS NOT NULL GROUP BY " + column +
                   " HAVING count(*) > 1)");
}

bool canBeTitle(const Field& field) {
  return field.type != FieldType::Lines && !(field.type == FieldType::Ref && field.many);
}

// Returns "" when the title still names a field, otherwise the name of the first field in order
// that can replace it. Throws when none can, so callers run it after the field has gone from the
// entity.
std::string repairTitle(Entity& entity) {
  if (entity.field(entity.title) != nullptr) return {};
  for (const Field& field : entity.fields) {
    if (!canBeTitle(field)) continue;
    entity.title = field.name;
    return field.name;
  }
  throw OpError(OpErrorCode::LastField, entity.name + " would have no fields left");
}

}  // namespace corvanta
