#pragma once
// The layout of the queue database and the steps that bring an older file to
// it. The version lives in SQLiteStorage's `user_version`. A new file gets the
// tables at the current version at once; a file of the first layout (tables,
// no version) counts as version 1 and is migrated; a newer file is refused
// untouched. Each step runs in one write transaction, so a file is always
// at one whole version.
//
// Threading: immutable, safe to share; the database belongs to the caller.

#include <functional>
#include <map>
#include <string>

#include "base/sqlite.h"

namespace holdra::detail {

class SqliteSchema {
 public:
  using Step = std::function<void(base::Database&)>;

  // The one shared description.
  static const SqliteSchema& instance();

  int currentVersion() const { return _currentVersion; }
  int legacyVersion() const { return _legacyVersion; }

  // Brings the file to the current version. Throws SchemaVersionException
  // for a newer file, HoldraException for a missing step, and the SQLite
  // error of a failing step (whose transaction is rolled back first).
  void applyTo(base::Database& db, const std::string& path) const;

  // Throws SchemaVersionException when the file is newer than this layout;
  // reads only, so a refused file is left exactly as it was.
  void refuseNewer(base::Database& db, const std::string& path) const;

  static int versionOf(base::Database& db);
  static void setVersionOf(base::Database& db, int version);

  // For tests: a description with other steps.
  SqliteSchema(int currentVersion, std::map<int, Step> migrations);

 private:
  void migrate(base::Database& db, int version) const;

  int _currentVersion;
  int _legacyVersion = 1;
  std::map<int, Step> _migrations;
};

// The layout of `queue_entries`: version 2 without the lease columns, the
// current one with them.
enum class EntriesLayout { version2, current };

// The statement that creates `queue_entries` of the given layout under any
// name (IF NOT EXISTS).
std::string entriesTableSql(const std::string& tableName, EntriesLayout layout);
// Creates `queues`, `queue_entries` and the entry indexes of the current
// layout (IF NOT EXISTS).
void createTables(base::Database& db);
// Version 1 to 2: entry ids become unique per queue instead of per file.
void entryIdsBecomePerQueue(base::Database& db);
// Version 2 to 3: the lease moves from the table `queue_locks` into the
// entry's own row (`locked_by`, `lock_expires_at`), `queue_locks` goes, and
// only the indexes that a query uses stay.
void leasesMoveIntoEntries(base::Database& db);

}  // namespace holdra::detail
