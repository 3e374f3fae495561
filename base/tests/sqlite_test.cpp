/*
 * Exercises the SQLite wrapper against real databases: in memory where one connection is enough,
 * and in files under a TempDir where a second connection, WAL or a page limit matters. Tests
 * usually get their table from withTable, change it through exec, prepared statements or scope
 * guards, and then read the outcome back with count or scalarInt. The guard tests depend on C++
 * scopes: the inner block ends first, and the checks after it see what the destructors did. No
 * test uses another's database.
 */
#include "base/sqlite.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sqlite3.h>

#include "base/log.h"
#include "base/testing/temp_dir.h"

using base::testing::TempDir;

using namespace base;
using namespace std::chrono_literals;

namespace {

std::int64_t count(Database& db) { return db.scalarInt("SELECT count(*) FROM t"); }

// An id left out of an INSERT is numbered by SQLite from 1, because INTEGER PRIMARY KEY stands for
// the rowid. The default path gives a private database that vanishes with its connection.
Database withTable(const std::string& path = ":memory:") {
  Database db(path);
  db.exec(
      "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)");
  return db;
}

}  // namespace

TEST(Sqlite, BindsAndReadsEveryType) {
  Database db = withTable();
  auto insert = db.prepare("INSERT INTO t (name, score, data) VALUES (?, ?, ?)");
  // Parameters count from 1, result columns from 0. The zero byte inside the blob would expose
  // code that measures it like a C string.
  insert.bind(1, "ann").bind(2, 2.5).bind(3, Blob{1, 0, 2}).exec();
  // SQLite refuses new bindings on a statement that is still running, so this line also proves
  // that exec leaves it reset.
  insert.bind(1, std::optional<std::string>()).bind(2, Null{}).bind(3, Null{}).exec();
  auto select = db.prepare("SELECT id, name, score, data FROM t ORDER BY id");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.getInt(0), 1);
  EXPECT_EQ(select.getText(1), "ann");
  EXPECT_DOUBLE_EQ(select.getDouble(2), 2.5);
  EXPECT_EQ(select.getBlob(3), (Blob{1, 0, 2}));
  ASSERT_TRUE(select.step());
  EXPECT_TRUE(select.isNull(1));
  EXPECT_EQ(select.getOptionalText(1), std::nullopt);
  EXPECT_EQ(select.getValue(2), SqlValue(Null{}));
  EXPECT_FALSE(select.step());
  // A finished statement starts over on the next step.
  EXPECT_TRUE(select.step());
}

TEST(Sqlite, UncopiedTextStaysBoundAcrossExecutions) {
  Database db = withTable();
  // Declared before the statement, so it is destroyed after it and the bound characters stay valid
  // for both executions.
  const std::string large(200000, 'x');
  auto insert = db.prepare("INSERT INTO t (name) VALUES (?)");
  insert.bindUncopied(1, large).exec();
  // Nothing is bound again here: SQLite keeps bindings across a reset, so the second row must get
  // the same text.
  insert.exec();
  // The precision given to %c repeats the character, so SQL builds the 200000 letters itself and
  // compares the whole content.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t WHERE name = printf('%.*c', 200000, 'x')"), 2);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t WHERE typeof(name) = 'text'"), 2);
}

TEST(Sqlite, NamedParameters) {
  Database db = withTable();
  db.prepare("INSERT INTO t (name) VALUES (:name)").bind(":name", std::string("bo")).exec();
  EXPECT_EQ(std::get<std::string>(*db.scalar("SELECT name FROM t")), "bo");
  EXPECT_THROW(db.prepare("SELECT :a").bind(":b", 1), SqliteError);
}

TEST(Sqlite, ErrorsCarryCodeAndMessage) {
  Database db = withTable();
  try {
    db.exec("INSERT INTO nowhere VALUES (1)");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: nowhere"), std::string::npos);
    // 1 is SQLITE_ERROR, the general code that SQLite gives for a missing table.
    EXPECT_EQ(e.primaryCode(), 1);
  }
  db.exec("CREATE UNIQUE INDEX u ON t(name)");
  db.exec("INSERT INTO t (name) VALUES ('x')");
  try {
    db.exec("INSERT INTO t (name) VALUES ('x')");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.isConstraint());
  }
}

TEST(Sqlite, TransactionRollsBackWhenAnExceptionLeaves) {
  Database db = withTable();
  try {
    // Lives inside the try block, so unwinding destroys it, and rolls back, before the checks
    // below run.
    Transaction transaction(db);
    db.exec("INSERT INTO t (name) VALUES ('a')");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(db), 0);
  EXPECT_FALSE(db.inTransaction());
  {
    Transaction transaction(db);
    db.exec("INSERT INTO t (name) VALUES ('a')");
    transaction.commit();
  }
  EXPECT_EQ(count(db), 1);
}

TEST(Sqlite, SavepointRollsBackOnlyItsOwnWork) {
  Database db = withTable();
  Transaction transaction(db);
  db.exec("INSERT INTO t (name) VALUES ('kept')");
  try {
    // Unwinding undoes only the work since this savepoint; the outer transaction stays open with
    // 'kept' in it.
    Savepoint inner(db, "cv_step");
    db.exec("INSERT INTO t (name) VALUES ('dropped')");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  {
    Savepoint released(db, "cv_other");
    db.exec("INSERT INTO t (name) VALUES ('also kept')");
    // Releasing merges the row into the outer transaction, so it becomes permanent only with the
    // commit below.
    released.release();
  }
  transaction.commit();
  EXPECT_EQ(count(db), 2);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t WHERE name='dropped'"), 0);
}

TEST(Sqlite, OutermostSavepointRollsBackToo) {
  Database db = withTable();
  {
    // Outside a transaction, SAVEPOINT opens one itself. Rolling back to it would leave that
    // transaction open, so the guard must end it as well. The space and quotes in the name work
    // only if it is quoted as an identifier.
    Savepoint savepoint(db, "odd \"name\"");
    db.exec("INSERT INTO t (name) VALUES ('a')");
  }
  EXPECT_EQ(count(db), 0);
  EXPECT_FALSE(db.inTransaction());
}

// SQLite ends the whole transaction itself when the file cannot grow; the
// guards then have nothing to undo and must neither throw nor log an error.
TEST(Sqlite, GuardsEndCleanlyAfterSqliteRolledBackOnAFullFile) {
  TempDir dir;
  Database db = withTable((dir.path() / "full.db").string());
  db.exec("INSERT INTO t (name) VALUES ('before')");
  const std::int64_t pages = db.scalarInt("PRAGMA page_count");
  // Leaves room for two more pages, while a 100000-byte blob needs 25 at SQLite's default page
  // size of 4096 bytes.
  db.exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
  // Starts before the guards, so anything their destructors log is captured.
  LogCapture capture;
  int fullCode = 0;
  {
    Transaction transaction(db);
    Savepoint savepoint(db, "cv_step");
    auto insert = db.prepare("INSERT INTO t (data) VALUES (zeroblob(100000))");
    try {
      insert.exec();
    } catch (const SqliteError& e) {
      fullCode = e.primaryCode();
    }
    // Both guards are still alive here, which shows that SQLite itself ended the transaction.
    EXPECT_FALSE(db.inTransaction());
  }
  EXPECT_EQ(fullCode, 13);  // SQLITE_FULL
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_EQ(count(db), 1);
  // The connection is usable again: a new transaction opens and commits.
  db.exec("PRAGMA max_page_count = 1000000");
  base::withTransaction(db, [&] { db.exec("INSERT INTO t (name) VALUES ('after')"); });
  EXPECT_EQ(count(db), 2);
}

TEST(Sqlite, WithTransactionJoinsAnOpenOneOrOpensItsOwn) {
  Database db = withTable();
  EXPECT_EQ(base::withTransaction(db,
                                  [&] {
                                    EXPECT_TRUE(db.inTransaction());
                                    db.exec("INSERT INTO t (name) VALUES ('a')");
                                    return 7;
                                  }),
            7);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_THROW(base::withTransaction(db,
                                     [&] {
                                       db.exec("INSERT INTO t (name) VALUES ('b')");
                                       throw std::runtime_error("boom");
                                     }),
               std::runtime_error);
  EXPECT_FALSE(db.inTransaction());
  {
    Transaction outer(db);
    // Joins the outer transaction and leaves the commit to it. The outer one ends uncommitted, so
    // 'c' is lost, as 'b' was to the exception, and only 'a' is counted.
    base::withTransaction(db, [&] { db.exec("INSERT INTO t (name) VALUES ('c')"); });
    EXPECT_TRUE(db.inTransaction());
  }
  EXPECT_EQ(count(db), 1);
}

TEST(Sqlite, SecondConnectionWaitsForBusyTimeoutThenReportsBusy) {
  TempDir dir;
  std::string path = (dir / "busy.db").string();
  Database writer = withTable(path);
  DatabaseOptions options;
  options.busyTimeout = 200ms;
  Database blocked(path, options);
  Transaction hold(writer);
  writer.exec("INSERT INTO t (name) VALUES ('w')");
  auto start = std::chrono::steady_clock::now();
  try {
    // The constructor itself must fail, so it has to ask for the write lock at once; a deferred
    // BEGIN would succeed here.
    Transaction second(blocked);
    FAIL() << "second writer got the lock";
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.isBusy()) << e.what();
  }
  // The bound sits below the 200 ms timeout to leave some slack, yet an immediate failure would
  // still miss it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  hold.commit();
  Transaction now(blocked);
  now.commit();
}

TEST(Sqlite, QuotingDoublesEmbeddedQuotes) {
  EXPECT_EQ(quoteIdentifier("name"), "\"name\"");
  EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quoteLiteral("it's"), "'it''s'");
  Database db(":memory:");
  // Pasted in as it is, the quote would end the identifier and turn the rest into a DROP
  // statement. Doubled, it is just a character of the table name.
  std::string evil = "x\"; DROP TABLE keep; --";
  db.exec("CREATE TABLE keep (a)");
  db.exec("CREATE TABLE " + quoteIdentifier(evil) + " (a)");
  EXPECT_TRUE(db.tableExists("keep"));
  EXPECT_TRUE(db.tableExists(evil));
}

TEST(Sqlite, PragmasRunAtOpen) {
  TempDir dir;
  DatabaseOptions options;
  options.pragmas = {"journal_mode=WAL", "foreign_keys=ON"};
  // Needs a file, since an in-memory database cannot switch to WAL.
  Database db((dir / "p.db").string(), options);
  EXPECT_EQ(std::get<std::string>(*db.scalar("PRAGMA journal_mode")), "wal");
  EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
}

TEST(Sqlite, AFailingPragmaClosesTheConnection) {
  TempDir dir;
  const std::string path = (dir / "p.db").string();
  // SQLite sets up its caches on the first connection; measure after that.
  { Database warm(path); }
  const sqlite3_int64 before = sqlite3_memory_used();
  DatabaseOptions options;
  options.pragmas = {"foreign_keys=ON", "no such pragma ("};
  EXPECT_THROW(Database(path, options), SqliteError);
  // The counter covers the whole process, so a connection left open would show up as extra bytes.
  EXPECT_EQ(sqlite3_memory_used(), before);
}

TEST(Sqlite, OpenFailureNamesThePath) {
  DatabaseOptions options;
  options.create = false;
  try {
    Database db("/nonexistent/folder/x.db", options);
    FAIL();
  } catch (const SqliteError& e) {
    // SQLite's own message for this failure does not contain the path, so the wrapper has to add
    // it.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/x.db"), std::string::npos);
  }
}
