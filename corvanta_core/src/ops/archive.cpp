/*
 * Retires fields and entities without deleting their rows: tables and columns are renamed in the
 * database, and an entry holding the JSON definition joins the model's archive list. The renames
 * run while the model still holds the definition, because table and column names are worked out
 * from it; only then is it erased. The later functions serve entries already archived, with a key
 * for an entry, checks on names, and the way back to the entity it belongs to.
 */
#include "corvanta_core/ops/archive.h"

#include <algorithm>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// Renames the join table of a many-valued link and answers the new name.
std::string archiveJoin(OpContext& ctx, const Entity& entity, const Field& field) {
  std::string physical = archiveName(ctx, joinTable(entity, field));
  ctx.exec("ALTER TABLE " + q(joinTable(entity, field)) + " RENAME TO " + q(physical));
  return physical;
}

// Renames where the field's values live and answers the new name ("" when
// the field stores nothing).
std::string archiveStorage(OpContext& ctx, const Entity& entity, const Field& field) {
  if (placeOf(field) == Place::Join) return archiveJoin(ctx, entity, field);
  if (!hasColumn(field)) return {};
  // SQLite carries an index along with a renamed column, so uniqueness is lifted first or it would
  // go on binding the archived values.
  if (field.unique) dropUnique(ctx, entity, field);
  std::string physical = archiveName(ctx, columnOf(field));
  ctx.exec("ALTER TABLE " + q(entity.name) + " RENAME COLUMN " + q(columnOf(field)) + " TO " +
           q(physical));
  return physical;
}

// A transition that kept the name would require a field the entity no longer has. One occurrence
// per transition is erased, which relies on the list holding no repeats.
void dropRequirement(Entity& entity, const std::string& fieldName) {
  if (!entity.states) return;
  for (Transition& transition : entity.states->transitions) {
    auto it = std::find(transition.require.begin(), transition.require.end(), fieldName);
    if (it != transition.require.end()) transition.require.erase(it);
  }
}

}  // namespace

// With seq 12, price becomes _arch_12_price. The same name asked for twice under one seq gives the
// same answer, so a caller that may do so must check for a clash.
std::string archiveName(const OpContext& ctx, const std::string& name) {
  return "_arch_" + std::to_string(ctx.seq) + "_" + name;
}

Archived archiveEntry(const OpContext& ctx, ArchiveKind kind, std::string path,
                      std::string physical, base::Json definition, std::string entityId) {
  Archived entry;
  entry.seq = ctx.seq;
  entry.kind = kind;
  entry.path = std::move(path);
  entry.physical = std::move(physical);
  entry.definition = std::move(definition);
  entry.entity = std::move(entityId);
  return entry;
}

// An unknown field name changes nothing. fieldName is read again after the erase, so it must not
// refer to the name inside the field being erased.
void archiveField(OpContext& ctx, Entity& entity, const std::string& fieldName) {
  auto it = std::find_if(entity.fields.begin(), entity.fields.end(),
                         [&](const Field& field) { return field.name == fieldName; });
  if (it == entity.fields.end()) return;
  base::Json definition = it->toJson();
  std::string physical = archiveStorage(ctx, entity, *it);
  // The states go with their status field: they are saved in its definition before being cleared,
  // and dropRequirement then finds no states to edit.
  if (it->type == FieldType::Status && entity.states) {
    definition["states"] = entity.states->toJson();
    entity.states.reset();
  }
  entity.fields.erase(it);
  dropRequirement(entity, fieldName);
  ctx.model.archived.push_back(archiveEntry(ctx, ArchiveKind::Field, entity.name + "." + fieldName,
                                            std::move(physical), std::move(definition), entity.id));
}

void archiveEntity(OpContext& ctx, const std::string& entityName) {
  auto it = std::find_if(ctx.model.entities.begin(), ctx.model.entities.end(),
                         [&](const Entity& entity) { return entity.name == entityName; });
  if (it == ctx.model.entities.end()) return;
  // Columns move along with the table and keep their names; only join tables need a rename of
  // their own, under the same seq as the entity.
  for (const Field& field : it->fields) {
    if (field.unique) dropUnique(ctx, *it, field);
    if (placeOf(field) == Place::Join) archiveJoin(ctx, *it, field);
  }
  std::string physical = archiveName(ctx, it->name);
  ctx.exec("ALTER TABLE " + q(it->name) + " RENAME TO " + q(physical));
  // Built before the erase, which invalidates the iterator it reads from.
  Archived entry =
      archiveEntry(ctx, ArchiveKind::Entity, it->name, std::move(physical), it->toJson(), it->id);
  ctx.model.entities.erase(it);
  ctx.model.archived.push_back(std::move(entry));
}

std::string archiveKey(const Archived& entry) {
  return std::to_string(entry.seq) + ":" + entry.kind.str() + ":" + entry.path;
}

// Both names are bound as values, so they are passed unquoted; a table that does not exist yields
// no rows and thus false.
bool columnExists(OpContext& ctx, const std::string& table, const std::string& column) {
  return ctx.db.scalar("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column})
      .has_value();
}

std::string freeFieldName(const Entity& entity, const std::string& name) {
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName, "\"" + name + "\" cannot be used as a name");
  }
  if (entity.field(name) != nullptr || isSystem(entity, name)) {
    throw OpError(OpErrorCode::NameTaken,
                  entity.name + "." + name + " is in use: restore it under another name");
  }
  return name;
}

Entity& ownerOf(OpContext& ctx, const Archived& entry) {
  const std::string name = entry.path.substr(0, entry.path.find('.'));
  // The id is preferred, so an entity renamed since is still found; the path's first part serves
  // entries without an id. A path with no dot is taken whole.
  Entity* owner = entry.entity ? ctx.model.entityById(*entry.entity) : ctx.model.entity(name);
  if (owner != nullptr) return *owner;
  const bool archivedToo =
      std::any_of(ctx.model.archived.begin(), ctx.model.archived.end(), [&](const Archived& other) {
        if (other.kind != ArchiveKind::Entity) return false;
        return entry.entity ? other.entity == entry.entity : other.path == name;
      });
  throw OpError(OpErrorCode::EntityArchived, archivedToo
                                                 ? name + " is in the archive too: restore it first"
                                                 : name + " no longer exists");
}

}  // namespace corvanta
