#pragma once
// Reading the arguments the record operations share.
//
// Threading: the GUI thread.

#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta::detail {

// The entity named under "entity", looked up leniently without creation.
// OpError "missing_argument" ("<op> needs \"entity\"") or "unknown_entity".
const Entity& dataEntity(OpContext& lookup, const Args& args);

}  // namespace corvanta::detail
