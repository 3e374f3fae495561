#pragma once
// The field operations. set_field makes or changes a plain field (text,
// numbers, money, dates, choices and the other plain types) and reads its
// arguments forgivingly: a formula goes on as set_formula, a name that names
// another entity or ends in "_id" becomes a link through set_ref, and options
// given for a status field go on as set_states. set_ref makes or changes a
// link, single (a column "<name>_id") or many (a join table), and notices
// when the link asked for is really a parent and its line items.
//
// Stored values survive: a type change converts the column (asking for
// consent where values would be lost), and a field that a link replaces
// keeps its column or join table in the archive.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// The operation set_field: entity and name (required), type, options,
// required, and a formula under formula, expression, expr, calc or compute.
// Answers the field's one-line description.
std::string setField(OpContext& ctx, const Args& args);

// The operation set_ref: from and to (required), name, required, many.
// Answers the link's one-line description.
std::string setRef(OpContext& ctx, const Args& args);

}  // namespace corvanta
