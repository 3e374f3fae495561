#pragma once
// The operation set_rule: adds, changes or removes a rule of an entity, a
// yes/no condition every saved record must meet, with the message shown when
// it does not. Runs inside the operation framework (see op_context.h); throws
// OpError with the codes missing_argument, bad_formula and unknown_rule.
//
// Threading: as the operation framework.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// entity (required); name; the check under check, condition, rule, when,
// expression, formula, validate, assert or must (a blank text removes the
// named rule); the message under message, error, msg, text or error_message.
std::string setRule(OpContext& ctx, const Args& args);

}  // namespace corvanta
