// Reading beside a writer: progress handlers that stop a statement, and
// read transactions that see one snapshot.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/sqlite.h"
#include "base/testing/temp_dir.h"

using base::testing::TempDir;

using namespace base;

namespace {

// A statement of many virtual machine steps: the sum of 1..100000.
constexpr const char* kLongSum =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
    "SELECT sum(i) FROM n";

// WAL mode lets a reader keep its snapshot while another connection writes. The mode is stored in
// the database file, so a connection opened later without the option uses it too.
Database walDatabase(const std::string& path) {
  DatabaseOptions options;
  options.pragmas = {"journal_mode=WAL"};
  Database db(path, options);
  db.exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT)");
  return db;
}

}  // namespace

TEST(SqliteReading, AProgressHandlerThatAnswersStopInterruptsTheStatement) {
  struct Case {
    const char* name;
    std::function<bool()> stop;
    bool interrupted;
  };
  // Two of the handlers count in this one variable, so it is set back to 0 before each case; the
  // third case answers stop on its 11th call.
  int calls = 0;
  const std::vector<Case> cases = {
      {"never", [&] { return ++calls < 0; }, false},
      {"at once", [] { return true; }, true},
      {"after ten checks", [&] { return ++calls > 10; }, true},
      {"throws", []() -> bool { throw std::runtime_error("boom"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db(":memory:");
    calls = 0;
    db.setProgressHandler(10, c.stop);
    try {
      // The sum is 100000 * 100001 / 2 = 5000050000. When the handler stops the statement,
      // scalarInt throws and the next line is skipped. A handler that throws counts as a stop, and
      // its own message, boom, is not passed on.
      EXPECT_EQ(db.scalarInt(kLongSum), 5000050000);
      EXPECT_FALSE(c.interrupted);
    } catch (const SqliteError& error) {
      EXPECT_TRUE(c.interrupted);
      EXPECT_TRUE(error.isInterrupt()) << error.what();
      EXPECT_EQ(std::string(error.what()), "interrupted");
    }
  }
}

TEST(SqliteReading, ARemovedOrMovedProgressHandlerBehavesAsSet) {
  Database db(":memory:");
  db.setProgressHandler(10, [] { return true; });
  EXPECT_THROW(db.scalarInt(kLongSum), SqliteError);
  // The handler's function survives a move of the connection.
  Database moved(std::move(db));
  EXPECT_THROW(moved.scalarInt(kLongSum), SqliteError);
  // An empty function removes the handler, so the sum runs to its end.
  moved.setProgressHandler(10, {});
  EXPECT_EQ(moved.scalarInt(kLongSum), 5000050000);
}

TEST(SqliteReading, AReadTransactionSeesOneSnapshotWhileAnotherConnectionWrites) {
  // Two connections to :memory: would be two separate databases, so this test needs a file. dir is
  // declared first and so destroyed last, after both connections.
  TempDir dir;
  const std::string path = (dir / "r.db").string();
  Database writer = walDatabase(path);
  writer.exec("INSERT INTO t (name) VALUES ('a')");
  Database reader(path);
  {
    ReadTransaction read(reader);
    EXPECT_TRUE(reader.inTransaction());
    EXPECT_EQ(reader.scalarInt("SELECT count(*) FROM t"), 1);
    // The writer is not kept waiting, and the reader does not see it.
    writer.exec("INSERT INTO t (name) VALUES ('b')");
    EXPECT_EQ(reader.scalarInt("SELECT count(*) FROM t"), 1);
  }
  EXPECT_FALSE(reader.inTransaction());
  EXPECT_EQ(reader.scalarInt("SELECT count(*) FROM t"), 2);
}

TEST(SqliteReading, AReadTransactionEndsCleanlyAfterAnInterruptedStatement) {
  Database db(":memory:");
  bool stop = true;
  db.setProgressHandler(10, [&] { return stop; });
  {
    ReadTransaction read(db);
    EXPECT_THROW(db.scalarInt(kLongSum), SqliteError);
    // The handler reads stop by reference, so this lets the next statement run; the interrupted
    // one has not ended the read transaction.
    stop = false;
    EXPECT_EQ(db.scalarInt("SELECT 1"), 1);
  }
  EXPECT_FALSE(db.inTransaction());
}
