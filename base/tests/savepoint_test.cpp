// Savepoints opened again and again by name: the connection keeps their
// statements, and each guard still takes back only its own work.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/sqlite.h"
#include "base/testing/temp_dir.h"

namespace base {
namespace {

std::int64_t rows(Database& db, const std::string& name) {
  return db.scalarInt("SELECT count(*) FROM t WHERE name = ?", {name});
}

Database savepointTable(const std::string& path = ":memory:") {
  Database db(path);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
  return db;
}

// One name serves many guards, nested ones of the same name included; each
// guard takes back only its own work.
TEST(Savepoint, EachUseOfOneNameRollsBackOnlyItsOwnWork) {
  Database db = savepointTable();
  Transaction transaction(db);
  for (int i = 0; i < 3; ++i) {
    Savepoint outer(db, "cv_row");
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    try {
      Savepoint inner(db, "cv_row");
      db.exec("INSERT INTO t (name) VALUES ('dropped')");
      throw std::runtime_error("refused");
    } catch (const std::runtime_error&) {
    }
    {
      Savepoint rolledBack(db, "cv_row");
      db.exec("INSERT INTO t (name) VALUES ('dropped')");
      rolledBack.rollback();
    }
    outer.release();
  }
  transaction.commit();
  EXPECT_EQ(rows(db, "kept"), 3);
  EXPECT_EQ(rows(db, "dropped"), 0);
  EXPECT_FALSE(db.inTransaction());
}

TEST(Savepoint, OutermostGuardActsAsATransactionEachTime) {
  Database db = savepointTable();
  {
    Savepoint savepoint(db, "odd \"name\"");
    db.exec("INSERT INTO t (name) VALUES ('dropped')");
  }
  EXPECT_FALSE(db.inTransaction());
  {
    Savepoint savepoint(db, "odd \"name\"");
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(rows(db, "kept"), 1);
  EXPECT_EQ(rows(db, "dropped"), 0);
}

// The kept statements go with the connection when it moves.
TEST(Savepoint, StatementsMoveWithTheConnection) {
  Database first = savepointTable();
  {
    Savepoint savepoint(first, "cv_save");
    first.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  Database moved = std::move(first);
  Database assigned(":memory:");
  {
    Savepoint other(assigned, "cv_save");
    other.release();
  }
  assigned = std::move(moved);
  Transaction transaction(assigned);
  {
    Savepoint savepoint(assigned, "cv_save");
    assigned.exec("INSERT INTO t (name) VALUES ('dropped')");
  }
  {
    Savepoint savepoint(assigned, "cv_save");
    assigned.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  transaction.commit();
  EXPECT_EQ(rows(assigned, "kept"), 2);
  EXPECT_EQ(rows(assigned, "dropped"), 0);
}

// Past the names whose statements the connection keeps, a guard of a new
// name behaves the same, nested among kept ones.
TEST(Savepoint, ManyNamesNestAndRollBackAlike) {
  Database db = savepointTable();
  Transaction transaction(db);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Savepoint>> open;
    for (int level = 0; level < 40; ++level) {
      open.push_back(std::make_unique<Savepoint>(db, "level_" + std::to_string(level)));
      db.exec("INSERT INTO t (name) VALUES ('level " + std::to_string(level) + "')");
    }
    // The inner half is taken back; the outer half released.
    while (open.size() > 20) open.pop_back();
    while (!open.empty()) {
      open.back()->release();
      open.pop_back();
    }
  }
  transaction.commit();
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 40);
  EXPECT_EQ(rows(db, "level 19"), 2);
  EXPECT_EQ(rows(db, "level 20"), 0);
  EXPECT_EQ(rows(db, "level 39"), 0);
}

// A kept statement that fails (here RELEASE of a name that is not open)
// reports SQLite's error and is ready for the next use.
TEST(Savepoint, AFailedKeptStatementReportsAndStaysUsable) {
  Database db = savepointTable();
  Transaction transaction(db);
  {
    Savepoint savepoint(db, "cv_once");
    savepoint.release();
    try {
      savepoint.release();
      FAIL() << "released twice";
    } catch (const SqliteError& e) {
      EXPECT_EQ(std::string(e.what()), "no such savepoint: cv_once");
    }
  }
  {
    Savepoint savepoint(db, "cv_once");
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  transaction.commit();
  EXPECT_EQ(rows(db, "kept"), 1);
}

// SQLite ends the whole transaction itself when the file cannot grow; a
// guard whose statements are kept then ends quietly too, and they serve the
// next transaction.
TEST(Savepoint, KeptGuardEndsCleanlyAfterSqliteRolledBackOnAFullFile) {
  testing::TempDir dir;
  Database db = savepointTable((dir.path() / "full.db").string());
  db.exec("INSERT INTO t (name) VALUES ('before')");
  {
    Savepoint warm(db, "cv_row");
    warm.release();
  }
  const std::int64_t pages = db.scalarInt("PRAGMA page_count");
  db.exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
  LogCapture capture;
  {
    Transaction transaction(db);
    Savepoint savepoint(db, "cv_row");
    auto insert = db.prepare("INSERT INTO t (data) VALUES (zeroblob(100000))");
    EXPECT_THROW(insert.exec(), SqliteError);
    EXPECT_FALSE(db.inTransaction());
  }
  EXPECT_TRUE(capture.entries().empty());
  db.exec("PRAGMA max_page_count = 1000000");
  {
    Transaction transaction(db);
    Savepoint savepoint(db, "cv_row");
    db.exec("INSERT INTO t (name) VALUES ('after')");
    savepoint.release();
    transaction.commit();
  }
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 2);
}

}  // namespace
}  // namespace base
