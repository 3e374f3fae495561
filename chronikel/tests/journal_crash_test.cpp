// A writer process is killed while it appends; the journal it leaves behind
// must hold every batch it acknowledged and no part of any other batch.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "chronikel/sqlite_event_store.h"
#include "support/temp_dir.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

constexpr int kBatchSize = 7;
constexpr int kAcksBeforeKill = 40;

// Runs in the child: appends batches until killed; after each committed
// batch writes its number to the pipe. Never returns.
[[noreturn]] void writeForever(const std::filesystem::path& path, int ackFd) {
  try {
    const EventRegistry registry = testing::testRegistry();
    base::SystemClock clock;
    auto store = SqliteEventStore::open(path, registry, clock);
    for (std::int32_t batch = 0;; ++batch) {
      std::vector<EventPtr> events;
      for (int i = 0; i < kBatchSize; ++i) {
        events.push_back(std::make_shared<testing::ItemAdded>(std::string(200, 'x'), batch));
      }
      store->persistEvents("writer", events, std::int64_t{batch} * kBatchSize);
      if (write(ackFd, &batch, sizeof batch) != sizeof batch) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

TEST(JournalCrashTest, KilledWriterLeavesACleanPrefix) {
  testing::TempDir dir;
  const auto path = dir / "journal.sqlite";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    writeForever(path, fds[1]);
  }
  close(fds[1]);
  std::int32_t lastAck = -1;
  for (int acks = 0; acks < kAcksBeforeKill; ++acks) {
    ASSERT_EQ(read(fds[0], &lastAck, sizeof lastAck), static_cast<ssize_t>(sizeof lastAck));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with " << status;

  const EventRegistry registry = testing::testRegistry();
  base::SystemClock clock;
  auto store = SqliteEventStore::open(path, registry, clock);
  const auto events = store->getEvents("writer", 0);
  const std::int64_t head = store->getHighestSequenceNumber("writer");
  EXPECT_EQ(static_cast<std::int64_t>(events.size()), head);
  EXPECT_EQ(head % kBatchSize, 0) << "a partial batch survived";
  EXPECT_GE(head, std::int64_t{lastAck + 1} * kBatchSize) << "an acknowledged batch was lost";
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(dynamic_cast<const testing::ItemAdded&>(*events[i]).count(),
              static_cast<std::int64_t>(i / kBatchSize));
  }
  // The journal takes appends again after the crash.
  store->persistEvents("writer", {testing::itemAdded("after")}, head);
  EXPECT_EQ(store->getHighestSequenceNumber("writer"), head + 1);
}

}  // namespace
}  // namespace chronikel
