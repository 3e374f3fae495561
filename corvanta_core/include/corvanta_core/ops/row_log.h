#pragma once
// The row log `_cv_rows`: record rows that operations changed, so that a
// revert can put them back. One row per changed record: the operation's
// sequence number, the entity's id, the record id and the row's earlier
// values as JSON (NULL when the row did not exist before).
//
// A snapshot of a row is a JSON object with "#created_at", "#updated_at",
// "#uid" (only when the table has a `_uid` column) and, for each field of the
// entity that has a column present in the table, the field's id as key and
// the column's value as stored (integer, real, text or null).
//
// Threading: the GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/model.h"

namespace corvanta {

// Creates `_cv_rows` when it is missing.
void createRowLog(base::Database& db);

// Appends one entry: the operation's sequence number, the entity's id, the
// record id and the snapshot of the row before the change (nullopt when the
// operation created the row). SQLite errors pass up unchanged.
void logRow(base::Database& db, std::int64_t seq, const Entity& entity, std::int64_t rowId,
            const std::optional<base::Json>& before);

// The same appends through one statement prepared once, for an operation that
// logs many rows. `db` must outlive the writer; use from the GUI thread.
class RowLogWriter {
 public:
  explicit RowLogWriter(base::Database& db);
  void add(std::int64_t seq, const Entity& entity, std::int64_t rowId,
           const std::optional<base::Json>& before);
  // rowSnapshot through a statement prepared once per entity.
  std::optional<base::Json> snapshot(const Entity& entity, std::int64_t rowId);

 private:
  base::Database& _db;
  base::Statement _insert;
  std::unordered_map<std::string, base::Statement> _selects;
};

// The snapshot of the record `rowId` in the entity's table, or nullopt when
// there is no such row. SQLite errors pass up unchanged.
std::optional<base::Json> rowSnapshot(base::Database& db, const Entity& entity, std::int64_t rowId);

}  // namespace corvanta
