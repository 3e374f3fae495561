// The take-back of lapsed leases and the expiry pass run only when they can
// find a row. These tests first let the storage learn that nothing is due,
// then make something due in a way its own bookkeeping must notice.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "holdra/sqlite_storage.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using namespace std::chrono_literals;

class RetrievalPassesTest : public testing::StorageTest {
 protected:
  // Retrievals on an idle queue, enough for the storage to know that
  // nothing of it comes due.
  void settle(const std::string& queue = "q") {
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(storage().retrieve(queue));
  }
  // A second connection to the file, as another process has it.
  std::unique_ptr<SQLiteStorage> otherProcess(base::Duration leaseDuration) {
    StorageOptions options;
    options.clock = &clock();
    options.leaseDuration = leaseDuration;
    return std::make_unique<SQLiteStorage>(path(), options);
  }
  std::string retrievedId(const std::string& queue = "q") {
    const auto entry = storage().retrieve(queue);
    if (!entry) return "<none>";
    return entry->id + " attempts " + std::to_string(entry->attempts);
  }
};

TEST_F(RetrievalPassesTest, LeaseOfAnotherProcessIsTakenBackWhenItRunsOut) {
  settle();
  auto other = otherProcess(1s);
  other->store("q", entry("a"), StoreConflict::replace);
  ASSERT_TRUE(other->retrieve("q"));
  EXPECT_EQ(retrievedId(), "<none>");
  clock().advance(1s);
  EXPECT_EQ(retrievedId(), "a attempts 1");
}

// A process killed while it held leases leaves them live; the next holder of
// the file takes them all back at its start, in every queue, counting the
// lost delivery, and a retrieval then finds the entries at once.
TEST_F(RetrievalPassesTest, EveryLeaseOfADeadProcessIsTakenBackAtOnce) {
  settle();
  settle("r");
  // Kept open to the end: its leases stay in the file as a kill leaves them.
  auto dead = otherProcess(300s);
  dead->store("q", entry("a"), StoreConflict::replace);
  dead->store("r", entry("b"), StoreConflict::replace);
  ASSERT_TRUE(dead->retrieve("q"));
  ASSERT_TRUE(dead->retrieve("r"));
  // Scheduled again while leased: the replaced entry keeps the lease.
  dead->store("r", entry("b"), StoreConflict::replace);
  ASSERT_EQ(leasedRows(), 2);
  EXPECT_EQ(retrievedId(), "<none>");
  EXPECT_EQ(retrievedId("r"), "<none>");
  EXPECT_EQ(storage().takeBackAllLeases(), 1);
  EXPECT_EQ(leasedRows(), 0);
  EXPECT_EQ(retrievedId(), "a attempts 1");
  EXPECT_EQ(retrievedId("r").substr(0, 2), "b ");
}

TEST_F(RetrievalPassesTest, ATakeBackOnTheLastDeliveryGoesToTheDeadLetters) {
  settle();
  put("q", entry("a"));
  storage().database().exec(
      "UPDATE queue_entries SET status = 'processing', attempts = 4, locked_by = 'dead_lock', "
      "lock_expires_at = 9223372036854775807");
  EXPECT_EQ(storage().takeBackAllLeases(), 1);
  EXPECT_EQ(status("q", "a"), "deadLetter");
  EXPECT_EQ(column("q", "a", "error_message"),
            "Lease expired without acknowledgement after 5 deliveries");
  EXPECT_EQ(retrievedId(), "<none>");
}

TEST_F(RetrievalPassesTest, EntryAnotherProcessStoredExpiresAtItsTime) {
  settle();
  QueueEntry soon = entry("soon");
  soon.expiresAt = clock().now() + 5s;
  soon.scheduledFor = clock().now() + 10s;
  otherProcess(300s)->store("q", soon, StoreConflict::replace);
  clock().advance(5s);
  EXPECT_EQ(retrievedId(), "<none>");
  EXPECT_EQ(status("q", "soon"), "expired");
}

TEST_F(RetrievalPassesTest, OwnLeaseAndOwnExpiringEntryComeDueAtTheirTime) {
  settle();
  put("q", entry("a"));
  ASSERT_EQ(retrievedId(), "a attempts 0");
  QueueEntry soon = entry("soon");
  soon.expiresAt = clock().now() + 5s;
  soon.scheduledFor = clock().now() + 10s;
  put("q", soon);
  clock().advance(5s);
  EXPECT_EQ(retrievedId(), "<none>");
  EXPECT_EQ(status("q", "soon"), "expired");
  clock().advance(295s);
  EXPECT_EQ(retrievedId(), "a attempts 1");
}

// The first two write on the storage's connection past the storage.
TEST_F(RetrievalPassesTest, EntryLeftWithoutLeaseIsTakenBackHoweverItLostIt) {
  struct Case {
    const char* name;
    std::function<void(SQLiteStorage&)> clearLease;
  };
  const Case cases[] = {
      {"queue lock", [](SQLiteStorage& s) { s.queueLock().release("q", "a", std::nullopt); }},
      {"plain SQL",
       [](SQLiteStorage& s) {
         s.database().exec("UPDATE queue_entries SET lock_expires_at = 0 WHERE id = 'a'");
       }},
      {"status change",
       [](SQLiteStorage& s) {
         s.updateEntryStatus("q", "a", EntryStatus::completed);
         s.updateEntryStatus("q", "a", EntryStatus::processing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    settle();
    put("q", entry("a"));
    ASSERT_EQ(retrievedId(), "a attempts 0");
    ASSERT_EQ(retrievedId(), "<none>");
    c.clearLease(storage());
    EXPECT_EQ(retrievedId(), "a attempts 1");
    storage().updateEntryStatus("q", "a", EntryStatus::completed);
  }
}

TEST_F(RetrievalPassesTest, TakeBackUndoneByARollbackIsDoneAgain) {
  settle();
  put("q", entry("a"));
  ASSERT_EQ(retrievedId(), "a attempts 0");
  clock().advance(300s);
  storage().beginTransaction();
  EXPECT_EQ(retrievedId(), "a attempts 1");
  storage().rollbackTransaction();
  EXPECT_EQ(status("q", "a"), "processing");
  EXPECT_EQ(retrievedId(), "a attempts 1");
}

TEST_F(RetrievalPassesTest, QueueRowUndoneByARollbackIsAddedAgain) {
  put("q", entry("a"));
  storage().beginTransaction();
  put("fresh", entry("b"));
  put("fresh", entry("c"));
  storage().rollbackTransaction();
  put("fresh", entry("d"));
  EXPECT_EQ(status("fresh", "d"), "pending");
  EXPECT_EQ(storage().database().scalarInt("SELECT count(*) FROM queues WHERE name = 'fresh'"), 1);
}

TEST_F(RetrievalPassesTest, QueueRowDeletedByAnotherWriterIsAddedAgain) {
  storage().store("q", entry("a"), StoreConflict::replace);
  auto other = otherProcess(300s);
  other->database().exec("DELETE FROM queue_entries WHERE queue_name = 'q'");
  other->database().exec("DELETE FROM queues WHERE name = 'q'");
  storage().store("q", entry("b"), StoreConflict::replace);
  EXPECT_EQ(storage().database().scalarInt("SELECT count(*) FROM queues WHERE name = 'q'"), 1);
  EXPECT_EQ(retrievedId(), "b attempts 0");
}

}  // namespace
}  // namespace holdra
