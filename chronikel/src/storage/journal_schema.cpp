#include "storage/journal_schema.h"

#include <sqlite3.h>

#include <optional>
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

// The events table under a given name. `position` is the rowid: nothing
// deletes events, so a new position is always above every earlier one.
// Version 1 declared it AUTOINCREMENT, which only adds a sqlite_sequence row
// per append: the table's b-tree is the same either way.
std::string eventsTableSql(std::string_view create, std::string_view name,
                           std::string_view positionType = "INTEGER PRIMARY KEY") {
  return std::string(create) + " " + std::string(name) + " (position " + std::string(positionType) +
         ", "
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

// The text SQLite keeps for the events table: "CREATE TABLE" and the
// statement from the name on. A new file creates it under the quoted name,
// the name a renamed table gets, so that a converted file reads as a new one.
std::string currentEventsText() { return eventsTableSql("CREATE TABLE", "\"events\""); }
std::string version1EventsText() {
  return eventsTableSql("CREATE TABLE", "events", "INTEGER PRIMARY KEY AUTOINCREMENT");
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

// Turns PRAGMA writable_schema on for its lifetime; off again on every way
// out, so that a failure never leaves the connection able to write the
// schema table.
class WritableSchema {
 public:
  explicit WritableSchema(base::Database& db) : _db(db) { db.exec("PRAGMA writable_schema = ON"); }
  WritableSchema(const WritableSchema&) = delete;
  WritableSchema& operator=(const WritableSchema&) = delete;
  ~WritableSchema() {
    sqlite3_exec(_db.handle(), "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
  }
  bool granted() { return _db.scalarInt("PRAGMA writable_schema") == 1; }

 private:
  base::Database& _db;
};

// Version 1 numbered positions through AUTOINCREMENT, which rewrites a
// sqlite_sequence row with every append. AUTOINCREMENT lives only in the
// table's schema text and in sqlite_sequence, so the conversion rewrites that
// text in place (SQLite's documented way for a schema change that leaves the
// stored rows as they are) and drops the events row of sqlite_sequence: no
// page of the table is copied, and a large journal needs no free disk of its
// size. Answers false, having changed nothing, when the connection may not
// write the schema (SQLITE_DBCONFIG_DEFENSIVE, or writable_schema refused)
// or the table's text is not the version-1 text this rewrite is known to
// match.
bool rewriteVersion1InPlace(base::Database& db) {
  int defensive = 0;
  db.check(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive));
  if (defensive != 0) return false;
  const std::optional<base::SqlValue> text =
      db.scalar("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'events'");
  if (!text || *text != base::SqlValue(version1EventsText())) return false;
  const std::int64_t cookie = db.scalarInt("PRAGMA schema_version");
  {
    WritableSchema writable(db);
    if (!writable.granted()) return false;
    auto update =
        db.prepare("UPDATE sqlite_schema SET sql = ? WHERE type = 'table' AND name = 'events'");
    update.bind(1, currentEventsText()).exec();
    if (db.changes() != 1)
      throw EventStoreException("The journal's events table could not be converted");
  }
  // A new schema cookie makes every connection, this one included, read
  // the schema again before its next statement.
  db.exec("PRAGMA schema_version = " + std::to_string(cookie + 1));
  db.exec("DELETE FROM sqlite_sequence WHERE name = 'events'");
  return true;
}

// The fallback: events are copied with their positions into a version-2
// table that then takes the name.
void copyVersion1Events(base::Database& db) {
  db.exec(eventsTableSql("CREATE TABLE", "\"events_converted\""));
  db.exec(std::string("INSERT INTO events_converted (") + kEventColumns + ") SELECT " +
          kEventColumns + " FROM events ORDER BY position");
  db.exec("DROP TABLE events");
  db.exec("ALTER TABLE events_converted RENAME TO events");
}

// Either way snapshots and projection checkpoints keep referring to the
// same positions, and the empty sqlite_sequence table stays (SQLite does
// not drop it). Without the sqlite_sequence row, the next append takes the
// highest position + 1: had the top rows of a version-1 file ever been
// deleted, their positions would be given again. Nothing deletes events;
// both ways behave alike here.
void convertFromVersion1(base::Database& db) {
  if (!rewriteVersion1InPlace(db)) copyVersion1Events(db);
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
