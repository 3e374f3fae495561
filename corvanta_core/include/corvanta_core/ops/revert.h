#pragma once
// The operation revert: brings the model and every record table back to an
// earlier stored model version. What that version lacks goes to the archive,
// what it has comes back from archive entries made since, renamed tables and
// columns get their old names and converted columns their old type; nothing
// is dropped. The engine's undo of a turn is a revert to the version before
// the turn's first change, and a revert can itself be reverted.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// to_version (required, a whole number) and undoes (any text, only
// recorded). Answers "reverted", or "reverted: " and what was taken out,
// restored, renamed and changed back.
// Codes: missing_argument, bad_argument, unknown_version, not_archived.
std::string revert(OpContext& ctx, const Args& args);

}  // namespace corvanta
