#pragma once
// The operation set_formula: makes a field computed. It creates a formula
// field, re-sets the formula of an existing one, or turns a stored field into
// a computed one in its place (same name, position, label and note, a new
// id) while the values typed into it stay in the archive. The formula is
// tried against the entity's table before it is kept. Runs inside the
// operation framework (see op_context.h) and throws OpError.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// entity and name (required; the name may carry the formula as
// "name = formula"); the formula under formula, expression, expr, calc or
// compute. Answers the field's description ("order.total: money = ...").
// Codes: missing_argument, unknown_entity, bad_name, name_taken, bad_formula.
std::string setFormula(OpContext& ctx, const Args& args);

// Points the entity's list layout and its saved views' layouts at another
// field id: columns, sort and grouping.
void replaceFieldId(Entity& entity, const std::string& oldId, const std::string& newId);

}  // namespace corvanta
