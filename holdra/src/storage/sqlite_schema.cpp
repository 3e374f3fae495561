#include "storage/sqlite_schema.h"

#include <utility>

#include "holdra/errors.h"

namespace holdra::detail {

std::string entriesTableSql(const std::string& tableName) {
  return "CREATE TABLE IF NOT EXISTS " + base::quoteIdentifier(tableName) +
         " (id TEXT NOT NULL,"
         " queue_name TEXT NOT NULL,"
         " data TEXT NOT NULL,"
         " created_at INTEGER NOT NULL,"
         " updated_at INTEGER NOT NULL,"
         " expires_at INTEGER,"
         " scheduled_for INTEGER,"
         " next_retry_at INTEGER,"
         " attempts INTEGER NOT NULL DEFAULT 0,"
         " priority INTEGER NOT NULL DEFAULT 0,"
         " status TEXT NOT NULL DEFAULT 'pending',"
         " error_message TEXT,"
         " PRIMARY KEY (queue_name, id),"
         " FOREIGN KEY (queue_name) REFERENCES queues(name))";
}

void createEntryIndexes(base::Database& db) {
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_retrieval"
      " ON queue_entries (queue_name, status, priority, created_at);"
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_expiration"
      " ON queue_entries (expires_at) WHERE expires_at IS NOT NULL;"
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_queue_expiration"
      " ON queue_entries (queue_name, expires_at) WHERE expires_at IS NOT NULL;"
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_retry"
      " ON queue_entries (next_retry_at) WHERE next_retry_at IS NOT NULL;"
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_scheduled"
      " ON queue_entries (scheduled_for) WHERE scheduled_for IS NOT NULL");
}

void createTables(base::Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS queues (name TEXT PRIMARY KEY)");
  db.exec(entriesTableSql("queue_entries"));
  createEntryIndexes(db);
}

void entryIdsBecomePerQueue(base::Database& db) {
  db.exec(entriesTableSql("queue_entries_v2"));
  db.exec(
      "INSERT INTO queue_entries_v2 (id, queue_name, data, created_at, updated_at, expires_at,"
      " scheduled_for, next_retry_at, attempts, priority, status, error_message)"
      " SELECT id, queue_name, data, created_at, updated_at, expires_at, scheduled_for,"
      " next_retry_at, attempts, priority, status, error_message FROM queue_entries");
  db.exec("DROP TABLE queue_entries");
  db.exec("ALTER TABLE queue_entries_v2 RENAME TO queue_entries");
  createEntryIndexes(db);
}

const SqliteSchema& SqliteSchema::instance() {
  static const SqliteSchema schema(2, {{2, entryIdsBecomePerQueue}});
  return schema;
}

SqliteSchema::SqliteSchema(int currentVersion, std::map<int, Step> migrations)
    : _currentVersion(currentVersion), _migrations(std::move(migrations)) {}

int SqliteSchema::versionOf(base::Database& db) {
  const auto value = db.scalar("PRAGMA user_version");
  if (!value || !std::holds_alternative<std::int64_t>(*value)) return 0;
  return static_cast<int>(std::get<std::int64_t>(*value));
}

void SqliteSchema::setVersionOf(base::Database& db, int version) {
  db.exec("PRAGMA user_version = " + std::to_string(version));
}

void SqliteSchema::refuseNewer(base::Database& db, const std::string& path) const {
  const int version = versionOf(db);
  if (version > _currentVersion) throw SchemaVersionException(version, _currentVersion, path);
}

void SqliteSchema::applyTo(base::Database& db, const std::string& path) const {
  refuseNewer(db, path);
  int version = versionOf(db);
  if (version == 0) {
    const bool legacy = db.tableExists("queue_entries");
    createTables(db);
    version = legacy ? _legacyVersion : _currentVersion;
    setVersionOf(db, version);
  }
  while (version < _currentVersion) {
    migrate(db, version);
    ++version;
  }
}

void SqliteSchema::migrate(base::Database& db, int version) const {
  const auto step = _migrations.find(version + 1);
  if (step == _migrations.end()) throw HoldraException::noMigration(version);
  base::Transaction transaction(db);
  step->second(db);
  setVersionOf(db, version + 1);
  transaction.commit();
}

}  // namespace holdra::detail
