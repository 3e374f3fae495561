#pragma once
// Foreign keys between record tables and the archive. Renaming a table into
// the archive makes SQLite rewrite the REFERENCES clauses of every other table
// to the archived name, so a live table would keep constraints that point
// into the archive (and, once the archived table comes back under a name of
// its own, at records its archived values no longer mean). These functions
// take such references out of live tables and put a link column's reference
// back when its field returns.
//
// The other way round, archived data keeps no live constraint either: an
// archived table (or an archived column of a live table) that referred to a
// live table would make deleting a live record delete archived rows through
// ON DELETE CASCADE, or fail. Such a clause is kept in a comment beside its
// column ("/*kept REFERENCES ...*/") and written back, pointed at the link's
// current table, when the data returns, so a remove and restore gives the
// table's text back unchanged.
//
// A table's definition is changed in place: its stored CREATE TABLE text is
// edited and the schema version raised, inside the caller's savepoint. Only
// constraint text changes, never the stored rows or the indexes, so the
// tables need no copy; a copy would also delete through ON DELETE CASCADE of
// the tables that point at it, as foreign keys stay on in an operation's
// transaction.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <optional>
#include <string>
#include <string_view>

#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// Takes every column REFERENCES clause that names an archived table
// ("_arch_...") out of the tables that are not archived themselves, and keeps
// in comments the clauses of archived tables and archived columns that name
// live tables. Answers how many tables changed.
int detachArchivedReferences(OpContext& ctx);

// Writes back the kept clauses of the live model's link columns (a line's
// "parent_id", a link's column, a join table's "from_id" and "to_id"), each
// pointed at the table the model links it to now. Clauses of columns the
// model does not know stay kept.
void reattachKeptReferences(OpContext& ctx);

// Gives the column a reference to the "id" of `target` when it has no
// REFERENCES clause (its kept clause when it has one, pointed at `target`);
// nothing when it has one or the column is not found.
void attachReference(OpContext& ctx, const std::string& table, const std::string& column,
                     const std::string& target);

// The CREATE TABLE text without the column REFERENCES clauses whose table
// satisfies `drop` (the clause with its ON/MATCH/DEFERRABLE parts).
std::string withoutReferences(std::string_view createSql, bool (*drop)(std::string_view table));

// The CREATE TABLE text with the clauses of archived data kept in comments:
// every clause naming a live table when the table is archived, else those of
// archived ("_arch_...") columns; a live table also loses its clauses naming
// archived tables, as withoutReferences does.
std::string withReferencesKept(std::string_view createSql, bool archivedTable);

// The CREATE TABLE text with the column's kept clause written back, its table
// made `target`; nothing when the column has no kept clause or is not found.
std::optional<std::string> withKeptReference(std::string_view createSql, std::string_view column,
                                             std::string_view target);

// The CREATE TABLE text with ` REFERENCES "<target>"("id")` added at the end of
// the column's definition (its kept clause, when it has one, written back
// instead); unchanged when the column has a REFERENCES clause or is not found.
std::string withReference(std::string_view createSql, std::string_view column,
                          std::string_view target);

}  // namespace corvanta
