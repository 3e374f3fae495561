#pragma once
// Keeping data that leaves the model. A table, join table or column whose
// part is removed is renamed to "_arch_<seq>_<name>" in the same database and
// an Archived entry with the part's JSON is appended to the model's archive;
// restore and revert take entries back. Nothing here drops stored values.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// "_arch_<seq>_<name>": the name under which this run keeps a removed part's
// table or column.
std::string archiveName(const OpContext& ctx, const std::string& name);

// The archive entry of this run for a part whose data now lives in `physical`.
Archived archiveEntry(const OpContext& ctx, ArchiveKind kind, std::string path,
                      std::string physical, base::Json definition, std::string entityId);

// Archives one field of a live entity: renames its column or join table,
// keeps a status field's states in the entry, and takes the field out of
// the entity and of its transitions' required fields.
void archiveField(OpContext& ctx, Entity& entity, const std::string& fieldName);

// Archives a whole entity with its table and the tables of its many links,
// and takes it out of the model.
void archiveEntity(OpContext& ctx, const std::string& entityName);

// "<seq>:<kind>:<path>".
std::string archiveKey(const Archived& entry);

// Whether PRAGMA table_info of the table lists the column.
bool columnExists(OpContext& ctx, const std::string& table, const std::string& column);

// The name, when it is valid and free on the entity; else throws "bad_name"
// or "name_taken".
std::string freeFieldName(const Entity& entity, const std::string& name);

// The live entity an archive entry belongs to; throws "entity_archived" when
// it is gone or archived itself.
Entity& ownerOf(OpContext& ctx, const Archived& entry);

}  // namespace corvanta
