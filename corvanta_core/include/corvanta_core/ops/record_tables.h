#pragma once
// The record tables of app.db as the model shapes them: one table per entity
// (id, created_at, updated_at, for line entities parent_id and position, then
// one column per field that has one), join tables of many-valued links,
// unique indexes of unique fields, the fields a new entity starts with, and
// the statements that reshape them. Identifiers always go through q().
//
// All statements run through the context inside the engine's savepoint; an
// SQLite error passes up unchanged and fails the operation.
//
// Threading: the GUI thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// CREATE TABLE of the entity with all its column declarations. Creates no
// join table and no unique index.
void createTable(OpContext& ctx, const Entity& entity);

// The fields a new entity of the kind starts with; their ids are taken from
// the model even when the caller later drops some of them.
std::vector<Field> implicitFields(AppModel& model, EntityKind kind, std::string_view entityName);

// The type clause of the field's column.
std::string columnSql(const Field& field);

void addColumn(OpContext& ctx, const Entity& entity, const Field& field);
void createJoin(OpContext& ctx, const Entity& entity, const Field& field);

// "ux_<entity>_<field>".
std::string uniqueIndex(const Entity& entity, const Field& field);
// Fails with the SQLite error when values repeat: check duplicates() first.
void createUnique(OpContext& ctx, const Entity& entity, const Field& field);
void dropUnique(OpContext& ctx, const Entity& entity, const Field& field);
// Distinct non-null values that occur more than once in the field's column.
std::int64_t duplicates(OpContext& ctx, const Entity& entity, const Field& field);

// Changes the column of `field` (a field of `entity` whose column is named as
// the field) to the new type. A change that may lose values keeps the old
// column in the archive and, when values are lost and the run is not
// confirmed, throws "needs_consent". Changes nothing of the field except its
// unique flag; the caller sets the type afterwards.
void convertColumn(OpContext& ctx, Entity& entity, Field& field, const TypeWord& newType);

// When the entity's title names no field, makes the first field that can be
// a title the title and returns its name; "" when the title was fine.
// Throws "last_field" when no field can be a title.
std::string repairTitle(Entity& entity);

// False for lines fields and many-valued links.
bool canBeTitle(const Field& field);

}  // namespace corvanta
