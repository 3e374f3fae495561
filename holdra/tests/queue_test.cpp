/*
 * Follows entries through a Queue from enqueueEntry to their final status, using real storage and
 * a clock moved by hand. A test enqueues, calls processNext with a handler, and then reads the row
 * directly, because the return value alone does not show the status, the stored error or a lease
 * left behind. The cases cover success, failing handlers, payloads that cannot be stored or read
 * back, manual transactions and a holder that never answers.
 */
#include "holdra/queue.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/log.h"
#include "holdra/errors.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

class QueueTest : public testing::StorageTest {
 protected:
  Queue& queue() { return _queue; }
  std::int64_t rowCount(const std::string& table) {
    return storage().database().scalarInt("SELECT count(*) FROM " + table);
  }

 private:
  // The initializer calls storage(), which works because the base fixture is constructed before
  // this member.
  Queue _queue{"workflow-timers", storage()};
};

TEST_F(QueueTest, EmptyQueueAnswersFalseWithoutCallingTheHandler) {
  bool called = false;
  EXPECT_FALSE(queue().processNext([&](const base::Json&) { called = true; }));
  EXPECT_FALSE(called);
}

TEST_F(QueueTest, HandlerGetsThePayloadAndTheEntryEndsCompleted) {
  queue().enqueueEntry(entry("t1", base::Json{{"fireAt", "x"}, {"n", 1}}));
  base::Json seen;
  EXPECT_TRUE(queue().processNext([&](const base::Json& payload) { seen = payload; }));
  EXPECT_EQ(seen, (base::Json{{"fireAt", "x"}, {"n", 1}}));
  EXPECT_EQ(status("workflow-timers", "t1"), "completed");
  EXPECT_EQ(leasedRows(), 0);
  // The completed row is still in the table, so this shows that a finished entry is not delivered
  // a second time.
  EXPECT_FALSE(queue().processNext([](const base::Json&) {}));
}

TEST_F(QueueTest, FailingHandlerSendsTheEntryToDeadLetterAndRethrows) {
  queue().enqueueEntry(entry("t1"));
  // The exception has to reach the caller and also be recorded: for a standard exception the row
  // keeps just the what() text, here "bad".
  EXPECT_THROW(queue().processNext([](const base::Json&) { throw std::invalid_argument("bad"); }),
               std::invalid_argument);
  EXPECT_EQ(status("workflow-timers", "t1"), "deadLetter");
  EXPECT_EQ(column("workflow-timers", "t1", "attempts"), "1");
  EXPECT_EQ(column("workflow-timers", "t1", "error_message"), "bad");
  EXPECT_EQ(leasedRows(), 0);
}

// A row damaged on disk (or written by a foreign writer) must not hold up the
// good jobs behind it.
TEST_F(QueueTest, UnreadableRowGoesToDeadLetterAndTheNextJobIsDelivered) {
  queue().enqueueEntry(entry("bad"));
  // Moves the clock one tick so that the two entries are not enqueued at the same instant and the
  // damaged one stands first in line.
  clock().advance(base::Duration(1));
  queue().enqueueEntry(entry("good", base::Json{{"n", 2}}));
  // Drops the closing brace with plain SQL, as enqueueEntry would not write such text.
  storage().database().exec("UPDATE queue_entries SET data = '{\"n\": 1' WHERE id = 'bad'");
  base::LogCapture capture;
  base::Json seen;
  // A single call does both steps: it sets the damaged entry aside and goes on to deliver the good
  // one. It neither throws nor answers false for the bad row.
  EXPECT_TRUE(queue().processNext([&](const base::Json& payload) { seen = payload; }));
  EXPECT_EQ(seen, (base::Json{{"n", 2}}));
  EXPECT_EQ(status("workflow-timers", "good"), "completed");
  EXPECT_EQ(status("workflow-timers", "bad"), "deadLetter");
  const std::string reason = column("workflow-timers", "bad", "error_message").value_or("");
  // rfind with position 0 matches only at the start, so this is a prefix test. The size check
  // after it demands that some detail follows the prefix.
  EXPECT_EQ(reason.rfind("Stored data is not valid JSON: ", 0), 0u) << reason;
  EXPECT_GT(reason.size(), std::string("Stored data is not valid JSON: ").size());
  EXPECT_TRUE(capture.contains("holdra.SQLiteStorage", "entry bad moved to the dead letters"));
  EXPECT_EQ(leasedRows(), 0);
  EXPECT_FALSE(queue().processNext([](const base::Json&) {}));
}

TEST_F(QueueTest, HoldraErrorOfAHandlerIsStoredInItsTextForm) {
  queue().enqueueEntry(entry("t1"));
  EXPECT_THROW(
      queue().processNext([](const base::Json&) { throw EntryNotFoundException("other", "x"); }),
      EntryNotFoundException);
  // Unlike the bare "bad" of a standard exception, the stored text of a library error starts with
  // its type name.
  EXPECT_EQ(column("workflow-timers", "t1", "error_message"),
            "EntryNotFoundException: Queue \"other\" holds no entry with id \"x\". It may have "
            "been removed by a retention pass, or the id may be wrong.");
}

TEST_F(QueueTest, StoredPayloadOfAnotherTypeGoesToDeadLetterWithTheReason) {
  // Stores through the storage itself, since the queue would refuse an array on the way in.
  storage().store("workflow-timers", entry("t1", base::Json::array({1, 2})),
                  StoreConflict::replace);
  try {
    // FAIL() returns only from the lambda, but it still marks the test as failed if the handler is
    // ever reached.
    queue().processNext([](const base::Json&) { FAIL() << "handler ran"; });
    FAIL() << "no error";
  } catch (const PayloadCodecException& error) {
    EXPECT_EQ(error.kind(), PayloadCodecException::Kind::mismatch);
    EXPECT_EQ(error.message(),
              "Queue \"workflow-timers\" holds a payload of type array where object was expected. "
              "Either the queue was written through a different element type, or it needs a "
              "QueueCodec to rebuild the payload.");
  }
  EXPECT_EQ(status("workflow-timers", "t1"), "deadLetter");
  EXPECT_EQ(column("workflow-timers", "t1", "error_message"),
            "PayloadCodecException: Queue \"workflow-timers\" holds a payload of type array where "
            "object was expected. Either the queue was written through a different element "
            "type, or it needs a QueueCodec to rebuild the payload.");
}

TEST_F(QueueTest, PayloadWithoutJsonFormIsRefusedAndNothingIsStored) {
  // The cases are a NaN at the top level, an infinity inside a nested object, and a string whose
  // bytes are not valid UTF-8.
  const base::Json cases[] = {
      base::Json{{"n", std::numeric_limits<double>::quiet_NaN()}},
      base::Json{{"deep", {{"n", std::numeric_limits<double>::infinity()}}}},
      base::Json{{"s", std::string("\xff\xfe")}},
  };
  for (const base::Json& payload : cases) {
    try {
      queue().enqueueEntry(entry("t1", payload));
      ADD_FAILURE() << "stored a payload without JSON form";
    } catch (const PayloadCodecException& error) {
      EXPECT_EQ(error.kind(), PayloadCodecException::Kind::encoding);
      EXPECT_EQ(error.message(),
                "Payloads of type object cannot be stored as JSON. Give the queue a QueueCodec "
                "to convert them, or enqueue a type base::Json::dump accepts.");
    }
  }
  // The queue's own row must be missing too, not just the entry, and no transaction may stay open
  // after the refusal.
  EXPECT_EQ(rowCount("queues"), 0);
  EXPECT_EQ(rowCount("queue_entries"), 0);
  EXPECT_EQ(storage().transactionDepth(), 0);
}

TEST_F(QueueTest, PayloadThatIsNotAnObjectIsRefused) {
  EXPECT_THROW(queue().enqueueEntry(entry("t1", base::Json("text"))), PayloadCodecException);
  EXPECT_EQ(rowCount("queue_entries"), 0);
}

TEST_F(QueueTest, EnqueueReplacesAnEntryOfTheSameId) {
  queue().enqueueEntry(entry("t1", base::Json{{"v", 1}}));
  // Completes the first version, so the second enqueue has to replace a finished row and make it
  // deliverable again. If the old status survived, the next processNext would answer false.
  ASSERT_TRUE(queue().processNext([](const base::Json&) {}));
  queue().enqueueEntry(entry("t1", base::Json{{"v", 2}}));
  base::Json seen;
  ASSERT_TRUE(queue().processNext([&](const base::Json& payload) { seen = payload; }));
  EXPECT_EQ(seen, (base::Json{{"v", 2}}));
}

TEST_F(QueueTest, HandlerMayEnqueueWhileItRuns) {
  queue().enqueueEntry(entry("first"));
  // The handler calls back into the same queue on the same storage, so processNext must not block
  // or reject that nested write. Each call delivers one entry, which is why "second" is still
  // pending afterwards.
  ASSERT_TRUE(
      queue().processNext([&](const base::Json&) { queue().enqueueEntry(entry("second")); }));
  EXPECT_EQ(status("workflow-timers", "second"), "pending");
  EXPECT_TRUE(queue().processNext([](const base::Json&) {}));
}

TEST_F(QueueTest, EnqueueInsideAManualTransactionIsUndoneByItsRollback) {
  storage().beginTransaction();
  queue().enqueueEntry(entry("t1"));
  storage().rollbackTransaction();
  EXPECT_FALSE(queue().processNext([](const base::Json&) {}));
}

TEST_F(QueueTest, HandlerThatNeverAnsweredIsDeliveredAgainAfterTheLease) {
  queue().enqueueEntry(entry("t1"));
  // The process "dies" while the handler runs: the lease stays behind.
  ASSERT_TRUE(storage().retrieve("workflow-timers"));
  // The entry was claimed by the retrieve above and never finished, so while that lease is live
  // there is nothing to deliver.
  EXPECT_FALSE(queue().processNext([](const base::Json&) {}));
  clock().advance(std::chrono::seconds(300));
  int calls = 0;
  EXPECT_TRUE(queue().processNext([&](const base::Json&) { ++calls; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status("workflow-timers", "t1"), "completed");
  // The entry was claimed twice, yet attempts is 1, so the column does not simply count claims.
  EXPECT_EQ(column("workflow-timers", "t1", "attempts"), "1");
}

}  // namespace
}  // namespace holdra
