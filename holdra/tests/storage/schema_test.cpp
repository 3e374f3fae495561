#include "storage/sqlite_schema.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "holdra/errors.h"
#include "holdra/sqlite_storage.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"

namespace holdra {
namespace {

// Sorted by name so the result can be compared with a fixed list. Objects named sqlite_ are
// skipped, which hides the automatic indexes behind primary keys.
std::vector<std::string> names(base::Database& db, const std::string& type) {
  base::Statement select(db,
                         "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name");
  select.bind(1, type);
  std::vector<std::string> out;
  while (select.step()) out.push_back(select.getText(0));
  return out;
}

// Opens the storage on a path inside a temporary directory, with a clock that records the sleeps
// asked of it. The tests that write a file by hand use the same path and create its directory
// first.
class SchemaTest : public ::testing::Test {
 protected:
  std::unique_ptr<SQLiteStorage> open() {
    StorageOptions options;
    options.clock = &_clock;
    return std::make_unique<SQLiteStorage>(path(), options);
  }
  std::string path() const { return (_dir / "holdra/queue.sqlite").string(); }

  testing::TempDir _dir;
  testing::RecordingClock _clock;
};

TEST_F(SchemaTest, NewFileGetsTablesIndexesAndVersionThree) {
  auto storage = open();
  base::Database& db = storage->database();
  EXPECT_EQ(names(db, "table"), (std::vector<std::string>{"queue_entries", "queues"}));
  EXPECT_EQ(names(db, "index"), (std::vector<std::string>{"idx_queue_entries_live",
                                                          "idx_queue_entries_queue_expiration"}));
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 3);
  EXPECT_EQ(std::get<std::string>(*db.scalar("PRAGMA journal_mode")), "wal");
  EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 1);
  // SQLite keeps this setting per connection, not in the file, so it is read through the storage's
  // own connection.
  EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
  // A new file is never migrated: no copy table was ever made.
  EXPECT_FALSE(db.tableExists("queue_entries_v2"));
}

TEST_F(SchemaTest, EntriesTableHasTheDeclaredColumns) {
  auto storage = open();
  base::Statement info(storage->database(), "PRAGMA table_info(queue_entries)");
  std::vector<std::string> columns;
  while (info.step()) {
    // Builds one line per column from name, type, NOT NULL flag, default and key position. The
    // number after PK is the place in the primary key, not in the table: id is the first column
    // but reads PK2, because the key starts with queue_name.
    columns.push_back(info.getText(1) + " " + info.getText(2) +
                      (info.getInt(3) ? " NOT NULL" : "") +
                      (info.isNull(4) ? "" : " DEFAULT " + info.getText(4)) +
                      (info.getInt(5) ? " PK" + std::to_string(info.getInt(5)) : ""));
  }
  EXPECT_EQ(
      columns,
      (std::vector<std::string>{
          "id TEXT NOT NULL PK2", "queue_name TEXT NOT NULL PK1", "data TEXT NOT NULL",
          "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "expires_at INTEGER",
          "scheduled_for INTEGER", "next_retry_at INTEGER", "attempts INTEGER NOT NULL DEFAULT 0",
          "priority INTEGER NOT NULL DEFAULT 0", "status TEXT NOT NULL DEFAULT 'pending'",
          "error_message TEXT", "locked_by TEXT", "lock_expires_at INTEGER"}));
}

// The first layout: the same columns, but ids unique in the whole file.
void writeLegacyFile(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  base::Database db(path);
  // No user_version is set, so the file reports SQLite's default of 0 and has to be recognised by
  // its tables. Row x fills each column, with distinct numbers so that a column mixed up while
  // copying would show; row y leaves the optional ones to their defaults.
  db.exec(
      "CREATE TABLE queues (name TEXT PRIMARY KEY);"
      "CREATE TABLE queue_entries (id TEXT PRIMARY KEY, queue_name TEXT NOT NULL, data TEXT NOT "
      "NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, expires_at INTEGER, "
      "scheduled_for INTEGER, next_retry_at INTEGER, attempts INTEGER NOT NULL DEFAULT 0, "
      "priority INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'pending', "
      "error_message TEXT);"
      "INSERT INTO queues VALUES ('a'), ('b');"
      "INSERT INTO queue_entries VALUES ('x', 'a', '{\"n\":1}', 10, 11, 99, 12, 13, 2, 3, "
      "'completed', 'oops');"
      "INSERT INTO queue_entries (id, queue_name, data, created_at, updated_at) VALUES "
      "('y', 'b', '{}', 20, 21)");
}

TEST_F(SchemaTest, LegacyFileIsMigratedKeepingEveryRow) {
  writeLegacyFile(path());
  auto storage = open();
  base::Database& db = storage->database();
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 3);
  base::Statement rows(db,
                       "SELECT id, queue_name, data, created_at, updated_at, expires_at, "
                       "scheduled_for, next_retry_at, attempts, priority, status, "
                       "error_message FROM queue_entries ORDER BY id");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.getText(2), "{\"n\":1}");
  EXPECT_EQ(rows.getInt(5), 99);
  EXPECT_EQ(rows.getInt(8), 2);
  EXPECT_EQ(rows.getText(10), "completed");
  EXPECT_EQ(rows.getText(11), "oops");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.getText(0), "y");
  // Two rows went in, so a third would be a duplicate made by the migration.
  EXPECT_FALSE(rows.step());
  EXPECT_EQ(names(db, "index"), (std::vector<std::string>{"idx_queue_entries_live",
                                                          "idx_queue_entries_queue_expiration"}));
  // Ids are now unique per queue only.
  db.exec(
      "INSERT INTO queue_entries (id, queue_name, data, created_at, updated_at) "
      "VALUES ('x', 'b', '{}', 1, 1)");
  // The insert above would have failed on the old layout, where id alone was the primary key.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM queue_entries WHERE id = 'x'"), 2);
}

TEST_F(SchemaTest, NewerFileIsRefusedUnchanged) {
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  {
    base::Database db(path());
    // One version above the newest one understood. The enclosing block closes this connection
    // before the storage opens the file.
    db.exec("CREATE TABLE keep (v); PRAGMA user_version = 4");
  }
  try {
    open();
    FAIL() << "opened a newer file";
  } catch (const SchemaVersionException& error) {
    EXPECT_EQ(error.version(), 4);
    EXPECT_EQ(error.toString(),
              "SchemaVersionException: This storage is at schema version 4 and this version of "
              "Holdra understands up to 3. It was written by a newer Holdra; upgrade the package "
              "to open it. Database: " +
                  path() + ".");
  }
  base::Database db(path());
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 4);
  EXPECT_FALSE(db.tableExists("queue_entries"));
  EXPECT_FALSE(db.tableExists("queues"));
  EXPECT_FALSE(db.tableExists("queue_locks"));
  // WAL mode is recorded in the file itself, so finding "delete" shows that the version was
  // checked before the journal was switched.
  EXPECT_EQ(std::get<std::string>(*db.scalar("PRAGMA journal_mode")), "delete");
}

TEST_F(SchemaTest, MissingMigrationStepIsReported) {
  base::Database db((_dir / "plain.sqlite").string());
  db.exec("PRAGMA user_version = 2");
  // The target is 3 but the list of steps is empty, so the file at version 2 has no way forward.
  // It must be reported rather than stamped with the new number.
  detail::SqliteSchema schema(3, {});
  try {
    schema.applyTo(db, "plain.sqlite");
    FAIL() << "no error";
  } catch (const HoldraException& error) {
    EXPECT_EQ(error.toString(),
              "HoldraException: No migration from schema version 2 to 3. This is a bug in "
              "Holdra: the target version was raised without a step to match.");
  }
}

TEST_F(SchemaTest, FailingMigrationRollsBackAndKeepsTheVersion) {
  writeLegacyFile(path());
  base::Database db(path());
  // The step does real damage before it fails: the table is dropped first, so both rows can be
  // there afterwards only if the drop was rolled back with the rest.
  detail::SqliteSchema schema(2, {{2, [](base::Database& target) {
                                     target.exec("DROP TABLE queue_entries");
                                     target.exec("SELECT * FROM no_such_table");
                                   }}});
  EXPECT_THROW(schema.applyTo(db, path()), base::SqliteError);
  // The file started without a version, so 1 is the number given to the first layout before the
  // step ran; the failed step did not raise it to 2.
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 1);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM queue_entries"), 2);
  EXPECT_FALSE(db.inTransaction());
}

TEST_F(SchemaTest, BusyJournalSwitchLeavesTheFormerModeAndOpens) {
  open()->close();
  {
    base::Database db(path());
    // Puts the finished file back in the former mode, so that the next open has a switch to WAL to
    // attempt.
    db.exec("PRAGMA journal_mode = DELETE");
  }
  base::Database reader(path());
  reader.exec("BEGIN");
  // BEGIN alone takes no lock in SQLite; this first read does, and holds it until COMMIT. Changing
  // the journal mode needs the file to itself, so the switch stays blocked.
  ASSERT_EQ(reader.scalarInt("SELECT count(*) FROM queues"), 0);
  _clock.clearSleeps();
  auto storage = open();
  // Each attempt waits out the 5 s busy time-out inside SQLite; between
  // attempts the storage pauses 20 ms.
  std::vector<long> pauses;
  long waited = 0;
  for (long sleep : _clock.sleeps()) {
    // Sleeps are summed until they reach 5000 ms, one full busy time-out; the next sleep is then
    // the storage's own pause and starts a new sum.
    if (waited == 5000) {
      pauses.push_back(sleep);
      waited = 0;
      continue;
    }
    waited += sleep;
  }
  // Four pauses lie between five attempts. The last attempt has no pause after it, so its 5000 ms
  // are still in the sum checked below.
  EXPECT_EQ(pauses, (std::vector<long>{20, 20, 20, 20}));
  EXPECT_EQ(waited, 5000);
  reader.exec("COMMIT");
  EXPECT_EQ(std::get<std::string>(*storage->database().scalar("PRAGMA journal_mode")), "delete");
}

}  // namespace
}  // namespace holdra
