#include "storage/journal_schema.h"

#include "base/sqlite.h"
#include "chronikel/exceptions.h"

namespace chronikel::detail {
namespace {

constexpr const char* kPragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
};

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS events ("
    "position INTEGER PRIMARY KEY AUTOINCREMENT, "
    "persistence_id TEXT NOT NULL, "
    "sequence_number INTEGER NOT NULL, "
    "event_type TEXT NOT NULL, "
    "event_id TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "schema_version INTEGER NOT NULL, "
    "payload BLOB NOT NULL, "
    "metadata BLOB NOT NULL, "
    "UNIQUE (persistence_id, sequence_number))",
    "CREATE TABLE IF NOT EXISTS snapshots ("
    "persistence_id TEXT PRIMARY KEY, "
    "sequence_number INTEGER NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "state_type TEXT NOT NULL, "
    "schema_version INTEGER NOT NULL, "
    "state BLOB NOT NULL, "
    "metadata BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS projection_checkpoints ("
    "projection_id TEXT PRIMARY KEY, "
    "last_processed_sequence INTEGER NOT NULL, "
    "status TEXT NOT NULL, "
    "last_error TEXT, "
    "last_updated INTEGER NOT NULL, "
    "events_processed INTEGER NOT NULL)",
};

void createSchema(base::Database& db) {
  base::Transaction transaction(db);
  for (const char* statement : kSchema) db.exec(statement);
  db.exec("PRAGMA user_version = 1");
  transaction.commit();
}

}  // namespace

void configureJournal(base::Database& db) {
  for (const char* pragma : kPragmas) db.exec(pragma);
  const std::int64_t version = db.scalarInt("PRAGMA user_version");
  if (version > kJournalSchemaVersion) {
    throw EventStoreException("The journal is at schema version " + std::to_string(version) +
                              "; this chronikel reads up to " +
                              std::to_string(kJournalSchemaVersion));
  }
  if (version == kJournalSchemaVersion) return;
  createSchema(db);
}

}  // namespace chronikel::detail
