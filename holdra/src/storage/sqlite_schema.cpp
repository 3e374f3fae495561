#include "storage/sqlite_schema.h"

#include <utility>

#include "holdra/errors.h"

namespace holdra::detail {
namespace {

constexpr const char* kEntriesColumns =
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
    " error_message TEXT,";

constexpr const char* kLeaseColumns = " locked_by TEXT, lock_expires_at INTEGER,";

constexpr const char* kEntriesKeys =
    " PRIMARY KEY (queue_name, id),"
    " FOREIGN KEY (queue_name) REFERENCES queues(name))";

// The indexes of version 2, kept as they were written then: the step from
// version 1 makes them, and the step to version 3 replaces them.
void createVersion2Indexes(base::Database& db) {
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

// Every write of a round trip pays for each index it touches, so there are
// only two: the live entries of a queue in delivery order (the due lookup,
// the take-back of lapsed leases and the list of live ids; finished entries
// leave it), and the entries that can expire (the expiry pass).
void createCurrentIndexes(base::Database& db) {
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_live"
      " ON queue_entries (queue_name, status, priority, created_at)"
      " WHERE status IN ('pending', 'processing');"
      "CREATE INDEX IF NOT EXISTS idx_queue_entries_queue_expiration"
      " ON queue_entries (queue_name, expires_at) WHERE expires_at IS NOT NULL");
}

}  // namespace

std::string entriesTableSql(const std::string& tableName, EntriesLayout layout) {
  return "CREATE TABLE IF NOT EXISTS " + base::quoteIdentifier(tableName) + kEntriesColumns +
         (layout == EntriesLayout::current ? kLeaseColumns : "") + kEntriesKeys;
}

void createTables(base::Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS queues (name TEXT PRIMARY KEY)");
  db.exec(entriesTableSql("queue_entries", EntriesLayout::current));
  createCurrentIndexes(db);
}

void entryIdsBecomePerQueue(base::Database& db) {
  db.exec(entriesTableSql("queue_entries_v2", EntriesLayout::version2));
  db.exec(
      "INSERT INTO queue_entries_v2 (id, queue_name, data, created_at, updated_at, expires_at,"
      " scheduled_for, next_retry_at, attempts, priority, status, error_message)"
      " SELECT id, queue_name, data, created_at, updated_at, expires_at, scheduled_for,"
      " next_retry_at, attempts, priority, status, error_message FROM queue_entries");
  db.exec("DROP TABLE queue_entries");
  db.exec("ALTER TABLE queue_entries_v2 RENAME TO queue_entries");
  createVersion2Indexes(db);
}

void leasesMoveIntoEntries(base::Database& db) {
  db.exec("ALTER TABLE queue_entries ADD COLUMN locked_by TEXT");
  db.exec("ALTER TABLE queue_entries ADD COLUMN lock_expires_at INTEGER");
  // A lock row whose time has passed counts as no lock in either layout, so
  // every row moves as it is; one naming no entry has nothing to guard.
  if (db.tableExists("queue_locks")) {
    db.exec(
        "UPDATE queue_entries SET locked_by = queue_locks.lock_id,"
        " lock_expires_at = queue_locks.expires_at FROM queue_locks"
        " WHERE queue_locks.queue_name = queue_entries.queue_name"
        " AND queue_locks.entry_id = queue_entries.id");
    db.exec("DROP TABLE queue_locks");
  }
  db.exec(
      "DROP INDEX IF EXISTS idx_queue_entries_retrieval;"
      "DROP INDEX IF EXISTS idx_queue_entries_expiration;"
      "DROP INDEX IF EXISTS idx_queue_entries_retry;"
      "DROP INDEX IF EXISTS idx_queue_entries_scheduled");
  createCurrentIndexes(db);
}

const SqliteSchema& SqliteSchema::instance() {
  static const SqliteSchema schema(3, {{2, entryIdsBecomePerQueue}, {3, leasesMoveIntoEntries}});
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
    // Several processes may open a new file at once: under the write lock
    // only the first lays it out, and the others read the version it wrote
    // instead of taking its fresh tables for the unversioned first layout.
    base::Transaction transaction(db);
    version = versionOf(db);
    if (version == 0) {
      if (!db.tableExists("queue_entries")) {
        createTables(db);
        setVersionOf(db, _currentVersion);
        transaction.commit();
        return;
      }
      // The first layout may lack `queues`, which the copy's foreign key needs.
      db.exec("CREATE TABLE IF NOT EXISTS queues (name TEXT PRIMARY KEY)");
      setVersionOf(db, _legacyVersion);
      version = _legacyVersion;
    }
    transaction.commit();
    refuseNewer(db, path);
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
  // Another process may have run this step while we waited for the write
  // lock; its result stands.
  if (versionOf(db) > version) return;
  step->second(db);
  setVersionOf(db, version + 1);
  transaction.commit();
}

}  // namespace holdra::detail
