/*
 * Runs entries through a storage on a SQLite file while the tests move the clock by hand. A
 * typical test puts an entry, advances the clock, retrieves, and then reads the raw columns to see
 * what was written. Retrieval does the time-driven work: it expires pending entries, takes back
 * lapsed leases and then leases the next due entry. A status that depends on time passing is
 * therefore read after a retrieval, not straight after the clock moves.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "holdra/errors.h"
#include "holdra/sqlite_storage.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using namespace std::chrono_literals;
using EntriesTest = testing::StorageTest;

std::string retrievedId(SQLiteStorage& storage, const std::string& queue) {
  const auto entry = storage.retrieve(queue);
  return entry ? entry->id : "<none>";
}

TEST_F(EntriesTest, StoresEveryColumnInMilliseconds) {
  QueueEntry e = entry("a", base::Json{{"k", "v"}});
  // The trailing 999 microseconds tell truncation from rounding: the column must hold
  // 1700000000123, where rounding would give 1700000000124.
  e.createdAt = base::WallTime(std::chrono::microseconds(1'700'000'000'123'999));
  e.expiresAt = clock().now() + 1h;
  e.priority = -3;
  e.attempts = 2;
  e.errorMessage = "earlier";
  put("q", e);
  EXPECT_EQ(column("q", "a", "data"), "{\"k\":\"v\"}");
  EXPECT_EQ(column("q", "a", "created_at"), "1700000000123");
  EXPECT_EQ(column("q", "a", "expires_at"), std::to_string(base::toUnixMillis(clock().now() + 1h)));
  // A time that was not set is stored as NULL, not as 0, which would read as a moment in 1970.
  EXPECT_EQ(column("q", "a", "scheduled_for"), std::nullopt);
  EXPECT_EQ(column("q", "a", "priority"), "-3");
  EXPECT_EQ(column("q", "a", "attempts"), "2");
  EXPECT_EQ(column("q", "a", "error_message"), "earlier");
  // Storing the entry also adds the row of its queue; the test never creates the queue itself.
  EXPECT_EQ(storage().database().scalarInt("SELECT count(*) FROM queues WHERE name = 'q'"), 1);
}

TEST_F(EntriesTest, PlainInsertOfATakenIdIsRefusedAndRolledBack) {
  put("q", entry("a"));
  try {
    // This store succeeds before the refused one and must survive it, so the rollback may undo no
    // more than the failing call. With nullopt as the conflict choice, a taken id is an error.
    storage().store("other", entry("x"), std::nullopt);
    storage().store("q", entry("a"), std::nullopt);
    FAIL() << "stored a duplicate";
  } catch (const DuplicateEntryException& error) {
    EXPECT_EQ(error.message(),
              "Queue \"q\" already holds an entry with id \"a\". Pass StoreConflict.replace to "
              "overwrite it or StoreConflict.ignore to keep the existing entry.");
    EXPECT_EQ(error.toString(),
              "DuplicateEntryException: queue \"q\" already holds an entry with id \"a\"");
    EXPECT_EQ(error.queueName(), "q");
    EXPECT_EQ(error.id(), "a");
  }
  // A depth other than 0 would mean the refused store left its transaction open, and later writes
  // would join it.
  EXPECT_EQ(storage().transactionDepth(), 0);
  EXPECT_EQ(status("other", "x"), "pending");
}

TEST_F(EntriesTest, IgnoreKeepsTheStoredEntry) {
  put("q", entry("a", base::Json{{"v", 1}}));
  // The second store returns without an exception although the id is taken; the unchanged data is
  // the evidence that it wrote nothing over the first.
  storage().store("q", entry("a", base::Json{{"v", 2}}), StoreConflict::ignore);
  EXPECT_EQ(column("q", "a", "data"), "{\"v\":1}");
}

TEST_F(EntriesTest, ReplaceMakesACompletedEntryPendingAgain) {
  put("q", entry("a", base::Json{{"v", 1}}));
  const auto leased = storage().retrieve("q");
  storage().updateEntryStatus("q", "a", EntryStatus::completed, {leased->lockId, {}, {}});
  // Putting the same id again overwrites the row, status included, so finished work can be queued
  // again under its old id.
  put("q", entry("a", base::Json{{"v", 2}}));
  EXPECT_EQ(status("q", "a"), "pending");
  EXPECT_EQ(column("q", "a", "data"), "{\"v\":2}");
}

// An entry is identified by queue and id together, and so is its lease: leasing "a" in "one"
// leaves "a" in "two" deliverable.
TEST_F(EntriesTest, SameIdInTwoQueuesIsTwoEntries) {
  put("one", entry("a"));
  put("two", entry("a"));
  EXPECT_EQ(retrievedId(storage(), "one"), "a");
  EXPECT_EQ(retrievedId(storage(), "two"), "a");
  EXPECT_EQ(retrievedId(storage(), "one"), "<none>");
}

// The smaller number goes first, so "late" with 5 comes last although it is the oldest. The other
// two keep the default priority and are ordered by age; the 1 ms steps give them different
// creation times in a column that counts milliseconds.
TEST_F(EntriesTest, LowerPriorityFirstThenOlder) {
  QueueEntry late = entry("late");
  late.priority = 5;
  put("q", late);
  clock().advance(1ms);
  QueueEntry urgent = entry("urgent");
  put("q", urgent);
  clock().advance(1ms);
  put("q", entry("young"));
  EXPECT_EQ(retrievedId(storage(), "q"), "urgent");
  EXPECT_EQ(retrievedId(storage(), "q"), "young");
  EXPECT_EQ(retrievedId(storage(), "q"), "late");
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
}

TEST_F(EntriesTest, ScheduledAndRetryTimesHoldDeliveryBack) {
  QueueEntry later = entry("later");
  later.scheduledFor = clock().now() + 10s;
  put("q", later);
  QueueEntry retry = entry("retry");
  retry.nextRetryAt = clock().now() + 20s;
  put("q", retry);
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
  // Exactly 10 s is enough: an entry is due at its scheduled time, not one tick later. The retry
  // time, 10 s further on, follows the same rule.
  clock().advance(10s);
  EXPECT_EQ(retrievedId(storage(), "q"), "later");
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
  clock().advance(10s);
  EXPECT_EQ(retrievedId(storage(), "q"), "retry");
}

TEST_F(EntriesTest, EntryStoredAfterItsExpiryIsExpiredAndNeverDelivered) {
  QueueEntry stale = entry("stale");
  stale.expiresAt = clock().now() - 1ms;
  put("q", stale);
  // The status is read before any retrieval, which shows that storing the entry already marked it
  // expired.
  EXPECT_EQ(status("q", "stale"), "expired");
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
}

TEST_F(EntriesTest, PendingEntryExpiresAtTheNextRetrieval) {
  QueueEntry soon = entry("soon");
  soon.expiresAt = clock().now() + 5s;
  // The schedule lies after the expiry, so at 5 s the entry is not yet due for delivery but must
  // still be expired. The expiry time itself counts as expired.
  soon.scheduledFor = clock().now() + 10s;
  put("q", soon);
  clock().advance(5s);
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
  EXPECT_EQ(status("q", "soon"), "expired");
  EXPECT_EQ(column("q", "soon", "updated_at"), std::to_string(base::toUnixMillis(clock().now())));
}

TEST_F(EntriesTest, RetrievalMarksProcessingAndAnswersTheStoredFields) {
  QueueEntry e = entry("a", base::Json{{"n", 1}});
  e.priority = 4;
  put("q", e);
  const auto stored = clock().now();
  clock().advance(3s);
  const auto leased = storage().retrieve("q");
  ASSERT_TRUE(leased);
  EXPECT_EQ(leased->status, EntryStatus::processing);
  EXPECT_EQ(leased->data, (base::Json{{"n", 1}}));
  EXPECT_EQ(leased->priority, 4);
  // The answer carries the update time from before the retrieval, while the column already holds
  // the time of the lease. The 3 s step keeps the two apart.
  EXPECT_EQ(leased->updatedAt, stored);
  ASSERT_TRUE(leased->lockId);
  EXPECT_TRUE(storage().queueLock().isHeldBy("q", "a", *leased->lockId));
  EXPECT_EQ(status("q", "a"), "processing");
  EXPECT_EQ(column("q", "a", "updated_at"), std::to_string(base::toUnixMillis(clock().now())));
}

TEST_F(EntriesTest, SeventeenthEntryIsFoundOnTheSecondPage) {
  base::Database elsewhere(path());
  QueueLock otherProcess(elsewhere, clock(), 300s);
  for (int i = 0; i < 17; ++i) {
    const std::string id = "e" + std::to_string(100 + i);
    put("q", entry(id));
    clock().advance(1ms);
    // The sixteen older entries are leased through a second connection, so retrieval has to look
    // past them to reach e116, the newest.
    if (i < 16) {
      ASSERT_TRUE(otherProcess.tryAcquire("q", id));
    }
  }
  EXPECT_EQ(retrievedId(storage(), "q"), "e116");
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
}

TEST_F(EntriesTest, LapsedLeaseIsTakenBackAndDeliveredAgainUntilDeadLetter) {
  put("q", entry("a"));
  for (int delivery = 1; delivery <= 5; ++delivery) {
    const auto leased = storage().retrieve("q");
    ASSERT_TRUE(leased) << "delivery " << delivery;
    // Delivery n sees n - 1 attempts, because a lost delivery is counted when the next retrieval
    // takes the lease back. The fifth loss brings the count to 5 and ends in the dead letters
    // instead of a sixth delivery.
    EXPECT_EQ(leased->attempts, delivery - 1);
    EXPECT_EQ(column("q", "a", "next_retry_at"), std::nullopt);
    clock().advance(300s);
  }
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
  EXPECT_EQ(status("q", "a"), "deadLetter");
  EXPECT_EQ(column("q", "a", "attempts"), "5");
  EXPECT_EQ(column("q", "a", "error_message"),
            "Lease expired without acknowledgement after 5 deliveries");
}

TEST_F(EntriesTest, LiveLeaseIsNotTakenBack) {
  put("q", entry("a"));
  ASSERT_TRUE(storage().retrieve("q"));
  // One second short of the 300 s lease, so the holder keeps the entry.
  clock().advance(299s);
  EXPECT_EQ(retrievedId(storage(), "q"), "<none>");
  EXPECT_EQ(status("q", "a"), "processing");
  EXPECT_EQ(column("q", "a", "attempts"), "0");
}

TEST_F(EntriesTest, CompletionAfterTheLeaseWasLostChangesNothing) {
  put("q", entry("a"));
  const auto first = storage().retrieve("q");
  clock().advance(300s);
  const auto second = storage().retrieve("q");
  ASSERT_TRUE(second);
  // The stale lock id makes this call a silent no-op rather than an error, so a slow worker cannot
  // finish an entry that someone else now holds.
  storage().updateEntryStatus("q", "a", EntryStatus::completed, {first->lockId, {}, {}});
  EXPECT_EQ(status("q", "a"), "processing");
  EXPECT_TRUE(storage().queueLock().isHeldBy("q", "a", *second->lockId));
  storage().updateEntryStatus("q", "a", EntryStatus::completed, {second->lockId, {}, {}});
  EXPECT_EQ(status("q", "a"), "completed");
  EXPECT_FALSE(storage().queueLock().isHeldBy("q", "a", *second->lockId));
}

TEST_F(EntriesTest, StatusChangeOfAnUnknownIdIsNotFound) {
  try {
    storage().updateEntryStatus("q", "ghost", EntryStatus::completed);
    FAIL() << "no error";
  } catch (const EntryNotFoundException& error) {
    EXPECT_EQ(error.toString(),
              "EntryNotFoundException: Queue \"q\" holds no entry with id \"ghost\". It may have "
              "been removed by a retention pass, or the id may be wrong.");
  }
}

TEST_F(EntriesTest, BackToPendingClearsTheRetryTimeAndSetsTheGivenFields) {
  QueueEntry e = entry("a");
  // A retry time in the past lets the entry be delivered while the column is still filled, so the
  // later NULL must come from the status change.
  e.nextRetryAt = clock().now() - 1s;
  put("q", e);
  const auto leased = storage().retrieve("q");
  // The given attempts replace the stored count; they are not added to it.
  storage().updateEntryStatus("q", "a", EntryStatus::pending, {leased->lockId, 3, "try again"});
  EXPECT_EQ(status("q", "a"), "pending");
  EXPECT_EQ(column("q", "a", "next_retry_at"), std::nullopt);
  EXPECT_EQ(column("q", "a", "attempts"), "3");
  EXPECT_EQ(column("q", "a", "error_message"), "try again");
  EXPECT_EQ(leasedRows(), 0);
}

TEST_F(EntriesTest, CloseReleasesLeasesSoTheNextRetrievalTakesThemBack) {
  put("q", entry("a"));
  ASSERT_TRUE(storage().retrieve("q"));
  // Closing gives up the lease but leaves the entry processing. The clock has not moved, so the
  // take-back rests on the missing lease alone, and the lost delivery still counts as one attempt.
  reopen();
  const auto again = storage().retrieve("q");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 1);
}

}  // namespace
}  // namespace holdra
