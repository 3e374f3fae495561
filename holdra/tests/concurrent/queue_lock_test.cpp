#include "holdra/queue_lock.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/recording_clock.h"
#include "support/temp_dir.h"

namespace holdra {
namespace {

using namespace std::chrono_literals;

class QueueLockTest : public ::testing::Test {
 protected:
  QueueLockTest() : _db((_dir / "locks.sqlite").string()), _lock(_db, _clock, 300s) {}

  std::int64_t rows(const std::string& where = "1") {
    return _db.scalarInt("SELECT count(*) FROM queue_locks WHERE " + where);
  }

  testing::TempDir _dir;
  testing::RecordingClock _clock;
  base::Database _db;
  QueueLock _lock;
};

TEST_F(QueueLockTest, CreatesTableAndExpiryIndex) {
  EXPECT_EQ(_lock.tableName(), "queue_locks");
  EXPECT_EQ(_db.scalarInt("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                          "'idx_queue_locks_expiration'"),
            1);
}

TEST_F(QueueLockTest, LockIdNamesQueueEntryTimeAndRandomPart) {
  const auto lockId = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(lockId);
  const std::string millis = std::to_string(base::toUnixMillis(_clock.now()));
  EXPECT_THAT(*lockId, ::testing::StartsWith("jobs_e1_" + millis + "_"));
  EXPECT_EQ(lockId->size(), std::string("jobs_e1_" + millis + "_").size() + 36);
  EXPECT_EQ(rows("expires_at = " + std::to_string(base::toUnixMillis(_clock.now()) + 300000)), 1);
}

TEST_F(QueueLockTest, LiveLockRefusesASecondTaker) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_FALSE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_TRUE(_lock.tryAcquire("other", "e1"));
}

TEST_F(QueueLockTest, ExpiredLockIsReplacedByANewOne) {
  const auto first = _lock.tryAcquire("jobs", "e1");
  _clock.advance(300s);
  const auto second = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(rows(), 1);
  EXPECT_FALSE(_lock.isHeldBy("jobs", "e1", *first));
  EXPECT_TRUE(_lock.isHeldBy("jobs", "e1", *second));
}

TEST_F(QueueLockTest, RefusedTakeStillCleansExpiredLocksOfEveryQueue) {
  ASSERT_TRUE(_lock.tryAcquire("a", "old"));
  _clock.advance(200s);
  ASSERT_TRUE(_lock.tryAcquire("b", "live"));
  _clock.advance(101s);
  EXPECT_FALSE(_lock.tryAcquire("b", "live"));
  EXPECT_EQ(rows("queue_name = 'a'"), 0);
  EXPECT_EQ(rows("queue_name = 'b'"), 1);
}

TEST_F(QueueLockTest, IsHeldByIsFalseForAnExpiredRowStillPresent) {
  const auto lockId = _lock.tryAcquire("jobs", "e1");
  _clock.advance(300s);
  EXPECT_EQ(rows(), 1);
  EXPECT_FALSE(_lock.isHeldBy("jobs", "e1", *lockId));
  EXPECT_FALSE(_lock.isHeldBy("jobs", "unknown", *lockId));
}

TEST_F(QueueLockTest, ReleaseWithWrongIdDeletesNothing) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_FALSE(_lock.release("jobs", "e1", std::string("not-mine")));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
}

TEST_F(QueueLockTest, ReleaseWithoutIdDeletesAnyLockAndForgetsIt) {
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e1"));
  EXPECT_TRUE(_lock.release("jobs", "e1", std::nullopt));
  EXPECT_EQ(rows(), 0);
  // Forgotten: releasing everything must not touch the (now dropped) table.
  _db.exec("DROP TABLE queue_locks");
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
}

TEST_F(QueueLockTest, ReleaseAllDeletesOnlyWhatIsStillHeld) {
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
  const auto first = _lock.tryAcquire("jobs", "e1");
  ASSERT_TRUE(_lock.tryAcquire("jobs", "e2"));
  EXPECT_TRUE(_lock.release("jobs", "e1", first));
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(_lock.releaseAllLocks(), 0);
}

TEST_F(QueueLockTest, ReleaseAllLeavesOtherHoldersAlone) {
  base::Database other((_dir / "locks.sqlite").string());
  QueueLock otherLock(other, _clock, 300s);
  ASSERT_TRUE(otherLock.tryAcquire("jobs", "theirs"));
  ASSERT_TRUE(_lock.tryAcquire("jobs", "mine"));
  EXPECT_FALSE(_lock.tryAcquire("jobs", "theirs"));
  EXPECT_EQ(_lock.releaseAllLocks(), 1);
  EXPECT_EQ(rows("entry_id = 'theirs'"), 1);
}

}  // namespace
}  // namespace holdra
