// rename: an entity or a field, with its storage and the references to it by
// name.

#include <algorithm>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/part_ops.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// Changes the model only and runs no SQL. The loop also visits the renamed entity itself, so a
// link from it to itself follows as well.
void followEntityName(AppModel& model, const std::string& oldName, const std::string& newName) {
  for (Entity& entity : model.entities) {
    if (entity.parent == oldName) entity.parent = newName;
    for (Field& field : entity.fields) {
      if (field.target == oldName) field.target = newName;
    }
  }
}

// Line entities named after their parent follow a rename of the parent when
// the new name is free.
void renameLineEntities(OpContext& ctx, const std::string& oldName, const std::string& newName) {
  // The lines are asked for under the new name because followEntityName has already moved their
  // parent. Their names are copied out first, since renameEntity changes the entities while the
  // loop runs.
  std::vector<std::string> lines;
  for (const Entity* line : ctx.model.linesOf(newName)) lines.push_back(line->name);
  for (const std::string& line : lines) {
    // The underscore belongs to the test: for a parent "order", "order_item" follows but
    // "orders_item" does not.
    if (!line.starts_with(oldName + "_")) continue;
    // substr keeps the underscore and the rest: from "order" to "purchase", "order_item" gives
    // "_item" and so "purchase_item".
    const std::string renamed = newName + line.substr(oldName.size());
    // A line whose new name is invalid or taken keeps its old name without an error; its parent
    // was already updated.
    if (!isValidName(renamed) || ctx.model.entity(renamed) != nullptr) continue;
    renameEntity(ctx, line, renamed);
  }
}

// Storage is renamed first, then what refers to the field by name within its own entity. The old
// name is copied because field.name is overwritten halfway.
std::string renameField(OpContext& ctx, Entity& entity, Field& field, const std::string& newName) {
  const std::string oldName = field.name;
  if (newName == oldName) return entity.name + "." + oldName + ": unchanged";
  if (entity.field(newName) != nullptr || isSystem(entity, newName)) {
    throw OpError(OpErrorCode::NameTaken, entity.name + "." + newName + " is already in use");
  }
  if (placeOf(field) == Place::Join) {
    // joinTable builds the name from the field, so the old table name must be taken before
    // field.name changes.
    const std::string oldTable = joinTable(entity, field);
    field.name = newName;
    ctx.exec("ALTER TABLE " + q(oldTable) + " RENAME TO " + q(joinTable(entity, field)));
  } else if (hasColumn(field)) {
    // The index is dropped while the field still has its old name and made again once both field
    // and column have the new one.
    if (field.unique) dropUnique(ctx, entity, field);
    const std::string oldColumn = columnOf(field);
    field.name = newName;
    ctx.checkColumnFree(entity, columnOf(field), &field);
    ctx.exec("ALTER TABLE " + q(entity.name) + " RENAME COLUMN " + q(oldColumn) + " TO " +
             q(columnOf(field)));
    if (field.unique) createUnique(ctx, entity, field);
  } else {
    field.name = newName;
  }
  // The title and the require lists of the transitions hold plain field names, so they would point
  // at nothing if they were left alone.
  if (entity.title == oldName) entity.title = newName;
  if (entity.states) {
    for (Transition& transition : entity.states->transitions) {
      std::replace(transition.require.begin(), transition.require.end(), oldName, newName);
    }
  }
  const std::string oldPath = entity.name + "." + oldName;
  ctx.record("rename", base::Json{{"name", oldPath}, {"new_name", newName}});
  return "renamed " + oldPath + " -> " + entity.name + "." + newName;
}

}  // namespace

// The entity must exist, as the pointer is not checked. Both names must be copies rather than
// references to entity.name, because oldName is still read after entity.name is overwritten. It
// makes no history record; rename does that once, so lines that follow their parent get none of
// their own.
void renameEntity(OpContext& ctx, const std::string& oldName, const std::string& newName) {
  Entity& entity = *ctx.model.entity(oldName);
  for (const Field& field : entity.fields) {
    if (field.unique) dropUnique(ctx, entity, field);
  }
  ctx.exec("ALTER TABLE " + q(oldName) + " RENAME TO " + q(newName));
  for (const Field& field : entity.fields) {
    if (placeOf(field) != Place::Join) continue;
    // Both table names are spelled out here because the model still carries the old entity name at
    // this point.
    ctx.exec("ALTER TABLE " + q(oldName + "__" + field.name) + " RENAME TO " +
             q(newName + "__" + field.name));
  }
  entity.name = newName;
  for (Field& field : entity.fields) {
    if (field.unique) createUnique(ctx, entity, field);
    // A prefix follows only when it equals the one derived from the old name; one that differs is
    // kept.
    if (field.type == FieldType::AutoNumber && field.prefix == numberPrefix(oldName)) {
      field.prefix = numberPrefix(newName);
    }
  }
  // This must come before renameLineEntities, which finds the lines by their new parent name.
  followEntityName(ctx.model, oldName, newName);
  renameLineEntities(ctx, oldName, newName);
}

std::string rename(OpContext& ctx, const Args& args) {
  const std::string target = args.strOf({"name", "target"});
  std::string given = args.str("new_name");
  auto [entity, field] = ctx.target(target);
  if (field != nullptr && given.find('.') != std::string::npos) {
    // A field may be given with its path: "order.total" becomes "total". An entity name is not cut
    // this way.
    given = given.substr(given.rfind('.') + 1);
  }
  std::string newName = normaliseName(given);
  if (field == nullptr) newName = singular(newName);
  if (!isValidName(newName)) {
    throw OpError(OpErrorCode::BadName, "\"" + given + "\" cannot be used as a name");
  }
  if (field != nullptr) return renameField(ctx, *entity, *field, newName);
  const std::string oldName = entity->name;
  if (newName == oldName) return oldName + ": unchanged";
  if (ctx.model.entity(newName) != nullptr) {
    throw OpError(OpErrorCode::NameTaken, "an entity named " + newName + " exists");
  }
  renameEntity(ctx, oldName, newName);
  ctx.record("rename", base::Json{{"name", oldName}, {"new_name", newName}});
  return "renamed " + oldName + " -> " + newName;
}

}  // namespace corvanta
