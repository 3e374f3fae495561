#pragma once
// Link fields as formulas see them, shared by the name resolver and the SQL
// compiler.

#include "corvanta_core/model.h"

namespace corvanta::detail {

// A lines field or a ref to many: a list of records.
bool isList(const Field& field);

// The entity the link field points at; a FormulaError when it is not in the
// model.
const Entity& linkTarget(const AppModel& model, const Field& field);

}  // namespace corvanta::detail
