/*
 * Checks KeptSavepoint, a scope guard that runs savepoint statements prepared beforehand, taken
 * from a SavepointStatements or handed over one by one. A guard that is neither released nor
 * rolled back undoes its work when it goes out of scope. The tests insert rows named kept or
 * dropped and count them at the end.
 */
#include "base/kept_savepoint.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace base {
namespace {

std::int64_t rows(Database& db, const std::string& name) {
  return db.scalarInt("SELECT count(*) FROM t WHERE name = ?", {name});
}

Database keptSavepointTable() {
  Database db(":memory:");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  return db;
}

// One set of statements serves many guards, nested ones of the same name
// included; each guard takes back only its own work.
TEST(KeptSavepoint, EachUseRollsBackOnlyItsOwnWork) {
  Database db = keptSavepointTable();
  SavepointStatements row(db, "cv_row");
  Transaction transaction(db);
  for (int i = 0; i < 3; ++i) {
    KeptSavepoint outer(row);
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    try {
      KeptSavepoint inner(row);
      db.exec("INSERT INTO t (name) VALUES ('dropped')");
      // Unwinding destroys inner before the handler runs, which takes back its row; the row
      // written under outer stays.
      throw std::runtime_error("refused");
    } catch (const std::runtime_error&) {
    }
    {
      KeptSavepoint rolledBack(row);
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

TEST(KeptSavepoint, OutermostGuardActsAsATransaction) {
  Database db = keptSavepointTable();
  SavepointStatements odd(db, "odd \"name\"");
  {
    // With no transaction open, SQLite's SAVEPOINT starts one. ROLLBACK TO alone would leave it
    // open, so the check after this block also shows that the guard's end closes the savepoint.
    KeptSavepoint savepoint(odd);
    db.exec("INSERT INTO t (name) VALUES ('dropped')");
  }
  EXPECT_FALSE(db.inTransaction());
  {
    KeptSavepoint savepoint(odd);
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(rows(db, "kept"), 1);
  EXPECT_EQ(rows(db, "dropped"), 0);
}

// A guard over statements kept elsewhere (by their texts).
TEST(KeptSavepoint, StatementsKeptByTheCaller) {
  Database db = keptSavepointTable();
  // Both guards below use these three statements in turn, so the statements are declared outside
  // the guards' scopes.
  Statement open = db.prepare(SavepointStatements::openSql("cv_save"));
  Statement release = db.prepare(SavepointStatements::releaseSql("cv_save"));
  Statement rollbackTo = db.prepare(SavepointStatements::rollbackToSql("cv_save"));
  Transaction transaction(db);
  {
    KeptSavepoint savepoint(db, open, release, rollbackTo);
    db.exec("INSERT INTO t (name) VALUES ('dropped')");
  }
  {
    KeptSavepoint savepoint(db, open, release, rollbackTo);
    db.exec("INSERT INTO t (name) VALUES ('kept')");
    savepoint.release();
  }
  transaction.commit();
  EXPECT_EQ(rows(db, "kept"), 1);
  EXPECT_EQ(rows(db, "dropped"), 0);
}

}  // namespace
}  // namespace base
