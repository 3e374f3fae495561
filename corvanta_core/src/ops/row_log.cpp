/*
 * Keeps a log of records' earlier states, stored as compact JSON under a sequence number. A
 * snapshot is read through a SELECT on the record's id and becomes an object keyed by field id,
 * with "#" keys for what is not a field. It shows the row as it stands at that moment, so it has
 * to be taken before the change it is logged for. RowLogWriter holds on to its prepared statements
 * for work on many rows, while logRow and rowSnapshot prepare theirs on each call.
 */
#include "corvanta_core/ops/row_log.h"

#include <string>
#include <unordered_map>

#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// A stored value as the snapshot keeps it; a blob (which no field writes)
// is kept as its bytes in a text.
base::Json snapshotValue(const base::Statement& row, int column) {
  switch (row.columnType(column)) {
    case base::ColumnType::Integer:
      return row.getInt(column);
    case base::ColumnType::Float:
      return row.getDouble(column);
    case base::ColumnType::Text:
    case base::ColumnType::Blob:
      return row.getText(column);
    case base::ColumnType::Null:
      break;
  }
  return nullptr;
}

// Selects every column because the snapshot also needs the "_arch_" ones, which are found by name
// prefix and not through the entity's fields.
std::string snapshotSql(const Entity& entity) {
  return "SELECT * FROM " + q(entity.name) + " WHERE \"id\" = ?";
}

std::optional<base::Json> snapshotOf(base::Database& db, base::Statement& select,
                                     const Entity& entity, std::int64_t rowId);

}  // namespace

// No key or unique constraint is set, so one record can be logged several times, even under one
// sequence number.
void createRowLog(base::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS _cv_rows (seq INTEGER NOT NULL, entity TEXT NOT NULL, "
      "row INTEGER NOT NULL, before TEXT)");
}

void logRow(base::Database& db, std::int64_t seq, const Entity& entity, std::int64_t rowId,
            const std::optional<base::Json>& before) {
  RowLogWriter(db).add(seq, entity, rowId, before);
}

RowLogWriter::RowLogWriter(base::Database& db)
    : _db(db),
      _insert(db.prepare("INSERT INTO _cv_rows (seq, entity, row, before) VALUES (?, ?, ?, ?)")) {}

// Stores the entity's id, not its name, so the entry does not depend on what the entity is called.
void RowLogWriter::add(std::int64_t seq, const Entity& entity, std::int64_t rowId,
                       const std::optional<base::Json>& before) {
  _insert.bind(1, seq).bind(2, entity.id).bind(3, rowId);
  if (before) {
    _insert.bind(4, base::dumpCompact(*before));
  } else {
    // SQLite keeps earlier bindings when a statement is reset, so the null is bound explicitly.
    _insert.bindNull(4);
  }
  _insert.exec();
}

std::optional<base::Json> rowSnapshot(base::Database& db, const Entity& entity,
                                      std::int64_t rowId) {
  base::Statement select = db.prepare(snapshotSql(entity));
  return snapshotOf(db, select, entity, rowId);
}

std::optional<base::Json> RowLogWriter::snapshot(const Entity& entity, std::int64_t rowId) {
  auto kept = _selects.find(entity.name);
  if (kept == _selects.end()) {
    kept = _selects.emplace(entity.name, _db.prepare(snapshotSql(entity))).first;
  }
  std::optional<base::Json> out = snapshotOf(_db, kept->second, entity, rowId);
  // The values are already copied into the JSON; the reset ends the read so that the kept
  // statement can be bound to another row.
  kept->second.reset();
  return out;
}

namespace {

std::optional<base::Json> snapshotOf(base::Database& db, base::Statement& select,
                                     const Entity& entity, std::int64_t rowId) {
  select.bind(1, rowId);
  if (!select.step()) return std::nullopt;
  // Columns are looked up by name, since their order in the table need not follow the order of the
  // fields.
  std::unordered_map<std::string, int> columnAt;
  for (int i = 0; i < select.columnCount(); ++i) columnAt.emplace(select.columnName(i), i);
  auto valueOf = [&](const std::string& column) -> base::Json {
    auto it = columnAt.find(column);
    return it == columnAt.end() ? base::Json(nullptr) : snapshotValue(select, it->second);
  };
  base::Json snapshot = base::Json::object();
  snapshot["#created_at"] = valueOf("created_at");
  snapshot["#updated_at"] = valueOf("updated_at");
  if (columnAt.contains("_uid")) snapshot["#uid"] = valueOf("_uid");
  for (const Field& field : entity.fields) {
    if (!hasColumn(field)) continue;
    auto it = columnAt.find(columnOf(field));
    // A column the table lacks leaves its field out of the snapshot, whereas a stored null appears
    // as JSON null.
    if (it == columnAt.end()) continue;
    snapshot[field.id] = snapshotValue(select, it->second);
  }
  // Values the archive keeps in the row's own table go with it, so that a
  // row taken out and put back keeps what a lossy change of type set aside.
  base::Json archived = base::Json::object();
  for (int i = 0; i < select.columnCount(); ++i) {
    const std::string column = select.columnName(i);
    if (column.starts_with("_arch_") && !select.isNull(i)) {
      archived[column] = snapshotValue(select, i);
    }
  }
  if (!archived.empty()) snapshot["#archived"] = std::move(archived);
  // The records each many-link points to, by field id, so that a revert
  // puts the links back with the values.
  base::Json links = base::Json::object();
  for (const Field& field : entity.fields) {
    if (placeOf(field) != Place::Join) continue;
    const std::string table = joinTable(entity, field);
    if (!db.tableExists(table)) continue;
    base::Statement ids = db.prepare("SELECT \"to_id\" FROM " + q(table) +
                                     " WHERE \"from_id\" = ? ORDER BY \"to_id\"");
    ids.bind(1, rowId);
    base::Json list = base::Json::array();
    while (ids.step()) list.push_back(ids.getInt(0));
    // A record linked to 3 and 7 gets [3,7]; one without links gets an empty list, which differs
    // from a missing join table, where the field is left out.
    links[field.id] = std::move(list);
  }
  if (!links.empty()) snapshot["#links"] = std::move(links);
  return snapshot;
}

}  // namespace

}  // namespace corvanta
