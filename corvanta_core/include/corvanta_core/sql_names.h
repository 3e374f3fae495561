#pragma once
// How model names become SQL names: quoted identifiers, the column of a
// field, the join table of a many-valued link, and which names an entity's
// table keeps for itself. Shared by the operations, the engine, the record
// layer and the formula compiler.
//
// Threading: pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "corvanta_core/model.h"

namespace corvanta {

// Where a field's values are stored.
enum class Place { Column, Join, None };

// The name as a double-quoted SQL identifier. An embedded '"' is doubled:
// model JSON may come from another program, and a name must never change
// what a statement does.
std::string q(std::string_view name);

// The field's column: name + "_id" for a ref, else the name.
std::string columnOf(const Field& field);

// "<entity>__<field>", the table of a many-valued link.
std::string joinTable(const Entity& entity, const Field& field);

// False for lines, formula and many-valued ref fields, which have no column.
bool hasColumn(const Field& field);

// Join for a many-valued ref, else Column when the field has a column, else None.
Place placeOf(const Field& field);

// Names the entity's table keeps for itself: id, created_at, updated_at, and
// for a line entity also parent, parent_id and position.
bool isSystem(const Entity& entity, std::string_view name);

}  // namespace corvanta
