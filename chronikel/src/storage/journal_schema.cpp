#include "storage/journal_schema.h"

#include <string>
#include <string_view>

#include "base/sqlite.h"
#include "chronikel/exceptions.h"

namespace chronikel::detail {
namespace {

constexpr const char* kPragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
};

// The events table under a given quoted name (the text a renamed table
// gets, so that a converted file reads as a new one). `position` is the
// rowid: nothing deletes events, so a new position is always above every
// earlier one.
std::string eventsTableSql(std::string_view create, const std::string& name) {
  return std::string(create) + " " + name +
         " ("
         "position INTEGER PRIMARY KEY, "
         "persistence_id TEXT NOT NULL, "
         "sequence_number INTEGER NOT NULL, "
         "event_type TEXT NOT NULL, "
         "event_id TEXT NOT NULL, "
         "timestamp INTEGER NOT NULL, "
         "schema_version INTEGER NOT NULL, "
         "payload BLOB NOT NULL, "
         "metadata BLOB NOT NULL, "
         "UNIQUE (persistence_id, sequence_number))";
}

constexpr const char* kOtherTables[] = {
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

constexpr const char* kEventColumns =
    "position, persistence_id, sequence_number, event_type, event_id, timestamp, "
    "schema_version, payload, metadata";

void createSchema(base::Database& db) {
  db.exec(eventsTableSql("CREATE TABLE IF NOT EXISTS", "\"events\""));
  for (const char* statement : kOtherTables) db.exec(statement);
}

// Version 1 numbered positions through AUTOINCREMENT, which rewrites a
// sqlite_sequence row with every append. Its events are copied with their
// positions into the version-2 table; snapshots and projection checkpoints
// keep referring to the same positions. The empty sqlite_sequence table
// stays (SQLite does not drop it).
void convertFromVersion1(base::Database& db) {
  db.exec(eventsTableSql("CREATE TABLE", "\"events_converted\""));
  db.exec(std::string("INSERT INTO events_converted (") + kEventColumns + ") SELECT " +
          kEventColumns + " FROM events ORDER BY position");
  db.exec("DROP TABLE events");
  db.exec("ALTER TABLE events_converted RENAME TO events");
}

std::int64_t readVersion(base::Database& db) {
  const std::int64_t version = db.scalarInt("PRAGMA user_version");
  if (version > kJournalSchemaVersion) {
    throw EventStoreException("The journal is at schema version " + std::to_string(version) +
                              "; this chronikel reads up to " +
                              std::to_string(kJournalSchemaVersion));
  }
  return version;
}

}  // namespace

void configureJournal(base::Database& db) {
  for (const char* pragma : kPragmas) db.exec(pragma);
  if (readVersion(db) == kJournalSchemaVersion) return;
  // One transaction for the layout or the conversion and the version: a
  // crash midway leaves the file as it was. The version is read again under
  // the write lock, since another process may have done the work meanwhile.
  base::Transaction transaction(db);
  const std::int64_t version = readVersion(db);
  if (version == kJournalSchemaVersion) return;
  if (version == 0) {
    createSchema(db);
  } else {
    convertFromVersion1(db);
  }
  db.exec("PRAGMA user_version = " + std::to_string(kJournalSchemaVersion));
  transaction.commit();
}

}  // namespace chronikel::detail
