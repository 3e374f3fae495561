/*
 * Exercises the storage's transactions against a real SQLite file: commit, rollback, nesting,
 * waiting for a lock held by another connection, a refused commit and closing. The tests start
 * transactions either with a callback or with the manual begin and rollback calls, then compare
 * the depth counter with the rows that remain. Several end with one more store, because a
 * transaction or lock left behind would show up only in the next call.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "holdra/errors.h"
#include "holdra/sqlite_storage.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using TransactionTest = testing::StorageTest;

// Turns the outcome into a string, so one EXPECT_EQ checks both that the call threw and what it
// said. Exceptions not derived from std::logic_error pass through and fail the test.
std::string logicErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "<no error>";
}

TEST_F(TransactionTest, CommitOrRollbackWithoutTransactionIsAStateError) {
  EXPECT_EQ(logicErrorOf([&] { storage().commitTransaction(); }), "No transaction to commit");
  EXPECT_EQ(logicErrorOf([&] { storage().rollbackTransaction(); }), "No transaction to rollback");
  EXPECT_EQ(storage().transactionDepth(), 0);
}

TEST_F(TransactionTest, TransactionCommitsAndAnswersTheResult) {
  const int answer = storage().transaction([&] {
    EXPECT_EQ(storage().transactionDepth(), 1);
    put("q", entry("a"));
    return 7;
  });
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(storage().transactionDepth(), 0);
  EXPECT_EQ(status("q", "a"), "pending");
}

TEST_F(TransactionTest, FailingActionRollsBackAndItsErrorPropagates) {
  EXPECT_THROW(storage().transaction([&] {
    put("q", entry("a"));
    throw std::out_of_range("action failed");
  }),
               std::out_of_range);
  EXPECT_EQ(storage().transactionDepth(), 0);
  EXPECT_EQ(status("q", "a"), "<none>");
  // Asks the connection as well as the depth counter, since the counter could return to 0 while
  // SQLite still had the transaction open.
  EXPECT_FALSE(storage().database().inTransaction());
}

TEST_F(TransactionTest, NestedLevelIsASavepointWhoseRollbackKeepsEarlierWork) {
  storage().transaction([&] {
    put("q", entry("outer"));
    storage().beginTransaction();
    EXPECT_EQ(storage().transactionDepth(), 2);
    put("q", entry("inner"));
    // The level is SQLite's savepoint "transaction_1".
    storage().database().exec("ROLLBACK TO SAVEPOINT transaction_1");
    // Stored again so that rollbackTransaction has a row of its own to undo; the first one is
    // already gone.
    put("q", entry("inner"));
    storage().rollbackTransaction();
    EXPECT_EQ(storage().transactionDepth(), 1);
  });
  EXPECT_EQ(status("q", "outer"), "pending");
  EXPECT_EQ(status("q", "inner"), "<none>");
}

TEST_F(TransactionTest, NestedTransactionCallFailureRollsBackOnlyItsSavepoint) {
  storage().transaction([&] {
    put("q", entry("outer"));
    // The inner exception is caught here, inside the outer action, which therefore returns
    // normally and commits "outer".
    EXPECT_THROW(storage().transaction([&] {
      put("q", entry("inner"));
      throw std::runtime_error("inner failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(storage().transactionDepth(), 1);
  });
  EXPECT_EQ(status("q", "outer"), "pending");
  EXPECT_EQ(status("q", "inner"), "<none>");
}

TEST_F(TransactionTest, ManualTransactionTakesInCallsUntilItsRollback) {
  storage().beginTransaction();
  put("q", entry("a"));
  // Leasing the entry joins the open transaction too, so the depth stays 1 and the rollback
  // removes the row along with its lease.
  EXPECT_TRUE(storage().retrieve("q"));
  EXPECT_EQ(storage().transactionDepth(), 1);
  storage().rollbackTransaction();
  EXPECT_EQ(status("q", "a"), "<none>");
  // The line is free again: a later call opens its own transaction.
  put("q", entry("b"));
  EXPECT_EQ(status("q", "b"), "pending");
}

// Holds the file's write lock from a second connection. The base constructor has already opened
// the storage by the time SetUp runs, so that opening does not meet the lock.
class BusyTest : public testing::StorageTest {
 protected:
  void SetUp() override {
    _other = std::make_unique<base::Database>(path());
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
    _other->exec("BEGIN IMMEDIATE");
  }
  std::unique_ptr<base::Database> _other;
};

TEST_F(BusyTest, TransactionStartRetriesThenReportsBusy) {
  // Drops waits recorded before this point, which would shift the grouping below.
  clock().clearSleeps();
  const auto start = clock().steadyNow();
  try {
    storage().beginTransaction();
    FAIL() << "began while another connection writes";
  } catch (const StorageBusyException& error) {
    EXPECT_EQ(error.toString(),
              "StorageBusyException: Could not get the database write lock within 5000ms. "
              "Another process or isolate is holding it. Raise busyTimeout if writes from "
              "several processes are expected to overlap.");
  }
  // Each attempt lets SQLite wait 50 ms (1+2+5+10+15+17); the retry waits
  // between attempts double from 2 ms up to 50 ms.
  std::vector<long> retryWaits;
  long waited = 0;
  // Splits the flat list of sleeps: once a run adds up to 50, the next sleep is the wait between
  // attempts. So 1, 2, 5, 10, 15, 17, 2 yields the retry wait 2, and the sum starts again from 0.
  for (long sleep : clock().sleeps()) {
    if (waited == 50) {
      retryWaits.push_back(sleep);
      waited = 0;
      continue;
    }
    waited += sleep;
  }
  // An assertion that stops the test, because the next check reads eight elements.
  ASSERT_GE(retryWaits.size(), 8u);
  EXPECT_EQ(std::vector<long>(retryWaits.begin(), retryWaits.begin() + 8),
            (std::vector<long>{2, 4, 8, 16, 32, 50, 50, 50}));
  // This is the clock's own time, which moves on with each recorded sleep, so the five seconds are
  // not really spent.
  const auto elapsed = clock().steadyNow() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(5000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5150));
  EXPECT_EQ(storage().transactionDepth(), 0);
  // The line was given back: once the other writer is gone, work goes on.
  _other->exec("COMMIT");
  put("q", entry("a"));
  EXPECT_EQ(status("q", "a"), "pending");
}

TEST_F(BusyTest, StatusChangeWaitsForTheWriteLockInsteadOfFailing) {
  // Frees the lock first, since storing and leasing the entry need to write; it is taken again
  // just before the status change.
  _other->exec("COMMIT");
  put("q", entry("a"));
  const auto leased = storage().retrieve("q");
  _other->exec("BEGIN IMMEDIATE");
  int waits = 0;
  // The other writer finishes after a few hundred milliseconds.
  clock().setOnSleep([&] {
    // Equality makes the commit run once; a second COMMIT would fail with no transaction open.
    if (++waits == 20) _other->exec("COMMIT");
  });
  storage().updateEntryStatus("q", "a", EntryStatus::completed, {leased->lockId, {}, {}});
  // The hook refers to the local `waits`, while the clock belongs to the fixture and outlives this
  // function.
  clock().setOnSleep(nullptr);
  EXPECT_GE(waits, 20);
  EXPECT_EQ(status("q", "a"), "completed");
}

TEST_F(TransactionTest, FailedCommitEndsTheTransaction) {
  base::Database& db = storage().database();
  db.exec(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  // SQLite refuses this COMMIT and leaves its transaction open.
  EXPECT_THROW(storage().transaction([&] {
    put("q", entry("a"));
    // No parent row 42 exists, but a deferred foreign key is checked at COMMIT, so the insert
    // itself succeeds and the action returns normally.
    db.exec("INSERT INTO child VALUES (42)");
  }),
               base::SqliteError);
  EXPECT_EQ(storage().transactionDepth(), 0);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(status("q", "a"), "<none>");
  put("q", entry("b"));
  EXPECT_EQ(status("q", "b"), "pending");
}

TEST_F(TransactionTest, CloseTwiceIsHarmlessAndLaterCallsFail) {
  storage().close();
  storage().close();
  EXPECT_TRUE(storage().isDisposed());
  const std::string disposed = "Cannot use disposed SQLiteStorage";
  EXPECT_EQ(logicErrorOf([&] { put("q", entry("a")); }), disposed);
  EXPECT_EQ(logicErrorOf([&] { storage().retrieve("q"); }), disposed);
  EXPECT_EQ(logicErrorOf([&] { storage().updateEntryStatus("q", "a", EntryStatus::completed); }),
            disposed);
  EXPECT_EQ(logicErrorOf([&] { storage().beginTransaction(); }), disposed);
  // No transaction is open here either, yet the disposed message is expected: that check has to
  // come before the one for a missing transaction.
  EXPECT_EQ(logicErrorOf([&] { storage().commitTransaction(); }), disposed);
  EXPECT_EQ(logicErrorOf([&] { storage().transaction([] {}); }), disposed);
}

TEST_F(TransactionTest, CloseInsideManualTransactionRollsItBack) {
  storage().beginTransaction();
  put("q", entry("a"));
  storage().close();
  // A new storage on the same file shows what actually reached it.
  reopen();
  EXPECT_EQ(status("q", "a"), "<none>");
  put("q", entry("b"));
  EXPECT_EQ(status("q", "b"), "pending");
}

}  // namespace
}  // namespace holdra
