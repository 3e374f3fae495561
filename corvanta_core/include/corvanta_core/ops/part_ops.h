#pragma once
// Operations on named parts of the model as a whole: set_note annotates the
// application or any part; rename renames an entity or a field with its
// table, column, join table and unique index and every by-name reference to
// it; remove takes a summary, rule, transition, view, automation, field or
// entity out of the model, archiving whatever holds data and whatever the
// removal broke; show describes the whole model or one part and changes
// nothing.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// name or target (default "app"); the note under note, text or comment (a
// missing or blank note clears it). Answers "note on <target>" or "no note
// on <target>".
std::string setNote(OpContext& ctx, const Args& args);

// name or target, and new_name (required). Answers "renamed <old> -> <new>"
// or "<name>: unchanged".
std::string rename(OpContext& ctx, const Args& args);

// name or target (required). Answers "removed ...", with the other parts
// that went in " (also ...)".
std::string remove(OpContext& ctx, const Args& args);

// name or target (optional): the outline, an entity's detail, a field's,
// summary's or view's line. Changes nothing and is not journalled.
std::string show(OpContext& ctx, const Args& args);

// Renames an entity with its tables and unique indexes, the references to it
// by name, a default number prefix, and line entities named after it.
void renameEntity(OpContext& ctx, const std::string& oldName, const std::string& newName);

}  // namespace corvanta
