#pragma once
// The operation restore: brings one archive entry back into the model by its
// key "<seq>:<kind>:<path>": an archived entity with its table, many-link
// tables and unique indexes (under its own or another name), an archived
// field with its column or join table, or the old values of a field as a new
// field. Ids stay as they were. An entry whose stored table or column name is
// not an archive name ("_arch_...") counts as gone and is never used in SQL.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// archive (required): the entry's key; as: the name to restore under.
std::string restore(OpContext& ctx, const Args& args);

}  // namespace corvanta
