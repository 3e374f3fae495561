#pragma once
// Keeping a choice field's stored values among its options when set_field
// gives it options (or makes a field with values a choice).
//
// Threading: the GUI thread, inside the operation's savepoint.

#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// After `field` of `entity` got its options: a stored value that names an
// option in another spelling (as a record write reads it) takes the
// option's spelling; a value that names no option is emptied, its record's
// old value kept in an archive column, with a note. The field's default is
// respelled alike, or dropped with a note. A choice without options takes
// any value and changes nothing.
void fitChoiceValues(OpContext& ctx, const Entity& entity, Field& field);

}  // namespace corvanta
