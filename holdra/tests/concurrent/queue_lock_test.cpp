/*
 * Checks leases that are kept in the queue_entries rows of a real SQLite file. The fixture gives
 * each test one database connection, one lock and a clock moved by hand, so a lease runs out
 * without waiting. Tests act through the lock and then read the row with leased(), which tells a
 * lease that is gone from one that has merely run out. Tests about rival holders open a second
 * connection on the same file with its own lock.
 */
#include "holdra/queue_lock.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/sqlite_schema.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"

namespace holdra {
namespace {

using namespace std::chrono_literals;

base::Database openWithEntries(const std::string& path) {
  base::Database db(path);
  detail::createTables(db);
  // The id e1 exists in both jobs and other, which lets a test show that a lock covers the pair of
  // queue and id, not the id alone.
  db.exec(
      "INSERT OR IGNORE INTO queues VALUES ('jobs'), ('other'), ('a'), ('b');"
      "INSERT OR IGNORE INTO queue_entries (id, queue_name, data, created_at, updated_at)"
      " VALUES ('e1', 'jobs', '{}', 0, 0), ('e2', 'jobs', '{}', 0, 0),"
      " ('mine', 'jobs', '{}', 0, 0), ('theirs', 'jobs', '{}', 0, 0),"
      " ('e1', 'other', '{}', 0, 0), ('old', 'a', '{}', 0, 0), ('live', 'b', '{}', 0, 0)");
  return db;
}

class QueueLockTest : public ::testing::Test {
 protected:
  QueueLockTest() : _db(openWithEntries(path())), _lock(_db, _clock, 300s) {}

  std::string path() const { return (_dir / "locks.sqlite").string(); }
  // Entries whose row carries a lease (live or run out) and match `where`.
  std::int64_t leased(const std::string& where = "1") {
    return _db.scalarInt("SELECT count(*) FROM queue_entries WHERE locked_by IS NOT NULL AND " +
                         where);
  }

  // Declaration order matters: the constructor calls path(), which reads _dir, to open _db, and
  // _lock is then built from _db and _clock. Destruction runs the other way, so the lock goes
  // before the connection it was given.
  testing::TempDir _dir;
  testing::RecordingClock _clock;
  base::Database _db;
  QueueLock _lock;
};

TEST_F(QueueLockTest, LockIdNamesQueueEntryTimeAndRandomPartAndIsStoredInTheRow) {
  const auto lockId = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(lockId);
  const std::string millis = std::to_string(base::toUnixMillis(_clock.now()));
  EXPECT_THAT(*lockId, ::testing::StartsWith("jobs_e1_" + millis + "_"));
  // The random part is 36 characters long; only its length is checked, since its text differs from
  // run to run.
  EXPECT_EQ(lockId->size(), std::string("jobs_e1_" + millis + "_").size() + 36);
  EXPECT_EQ(
      leased("lock_expires_at = " + std::to_string(base::toUnixMillis(_clock.now()) + 300000) +
             " AND locked_by = '" + *lockId + "'"),
      1);
}

TEST_F(QueueLockTest, LiveLockRefusesASecondTaker) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_FALSE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_TRUE(_lock.tryAcquire("other", "e1"));
}

TEST_F(QueueLockTest, MissingEntryCannotBeLocked) {
  EXPECT_FALSE(_lock.tryAcquire("jobs", "ghost"));
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
}

TEST_F(QueueLockTest, ExpiredLockIsReplacedByANewOne) {
  const auto first = _lock.tryAcquire("jobs", "e1");
  // Exactly the lease length, which pins the boundary: a lease taken at time t expires at t +
  // 300000 ms and already counts as run out at that millisecond, not one later.
  _clock.advance(300s);
  const auto second = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(leased(), 1);
  EXPECT_FALSE(_lock.isHeldBy("jobs", "e1", *first));
  EXPECT_TRUE(_lock.isHeldBy("jobs", "e1", *second));
}

TEST_F(QueueLockTest, IsHeldByIsFalseForAnExpiredLeaseStillInTheRow) {
  const auto lockId = _lock.tryAcquire("jobs", "e1");
  _clock.advance(300s);
  // leased() looks at locked_by and not at the time, so the 1 proves that nothing has cleared the
  // row. The false below must therefore come from comparing the expiry with the clock.
  EXPECT_EQ(leased(), 1);
  EXPECT_FALSE(_lock.isHeldBy("jobs", "e1", *lockId));
  EXPECT_FALSE(_lock.isHeldBy("jobs", "unknown", *lockId));
}

TEST_F(QueueLockTest, ReleaseWithWrongIdClearsNothing) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_FALSE(_lock.release("jobs", "e1", std::string("not-mine")));
  EXPECT_EQ(leased(), 1);
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
}

TEST_F(QueueLockTest, ReleaseWithoutIdClearsAnyLockAndForgetsIt) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_TRUE(_lock.release("jobs", "e1", std::nullopt));
  EXPECT_EQ(leased(), 0);
  // Forgotten: releasing everything must not touch the (now dropped) table.
  _db.exec("DROP TABLE queue_entries");
  // With the table gone, an UPDATE would throw, so a plain 0 shows that no statement was run for
  // the released entry.
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
}

TEST_F(QueueLockTest, ReleaseAllClearsOnlyWhatIsStillHeld) {
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
  const auto first = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e2"));
  EXPECT_TRUE(_lock.release("jobs", "e1", first));
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
  EXPECT_EQ(leased(), 0);
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
}

TEST_F(QueueLockTest, ReleaseAllLeavesOtherHoldersAlone) {
  base::Database other(path());
  QueueLock otherLock(other, _clock, 300s);
  ASSERT_TRUE(otherLock.tryAcquire("jobs", "theirs"));
  ASSERT_TRUE(_lock.tryAcquire("jobs", "mine"));
  EXPECT_FALSE(_lock.tryAcquire("jobs", "theirs"));
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
  EXPECT_EQ(leased("id = 'theirs'"), 1);
}

TEST_F(QueueLockTest, ReleaseAllSkipsALeaseTakenOverAfterItRanOut) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  _clock.advance(300s);
  base::Database other(path());
  QueueLock otherLock(other, _clock, 300s);
  const auto theirs = otherLock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(theirs);
  // The row now carries the second lock's id. Releasing by queue and entry alone would clear a
  // lease that this lock no longer owns.
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
  EXPECT_TRUE(otherLock.isHeldBy("jobs", "e1", *theirs));
}

}  // namespace
}  // namespace holdra
