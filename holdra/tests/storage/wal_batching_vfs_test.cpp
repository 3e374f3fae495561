// The storage writes its log through the batching VFS; these check that the
// file stays what SQLite's default VFS writes and reads, for the storage's
// connection and for others.

#include "storage/wal_batching_vfs.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "holdra/queue.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using WalBatchingVfsTest = testing::StorageTest;

std::string vfsNameOf(base::Database& db) {
  sqlite3_vfs* vfs = nullptr;
  sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs);
  return vfs != nullptr ? vfs->zName : "<none>";
}

std::string integrityOf(base::Database& db) {
  const auto result = db.scalar("PRAGMA integrity_check");
  return result ? std::get<std::string>(*result) : "<none>";
}

TEST_F(WalBatchingVfsTest, TheStorageWritesThroughItAndOthersSeeEachCommitAtOnce) {
  EXPECT_EQ(vfsNameOf(storage().database()), detail::walBatchingVfs());
  base::Database other(path());
  EXPECT_NE(vfsNameOf(other), detail::walBatchingVfs());
  const auto statusSeenByOther = [&](const std::string& id) {
    const auto value =
        other.scalar("SELECT status FROM queue_entries WHERE id = ?", {base::SqlValue(id)});
    return value ? std::get<std::string>(*value) : "<none>";
  };

  Queue queue("q", storage());
  queue.enqueueEntry(entry("a"));
  EXPECT_EQ(statusSeenByOther("a"), "pending");
  const std::optional<QueueEntry> taken = storage().retrieve("q");
  ASSERT_TRUE(taken);
  EXPECT_EQ(statusSeenByOther("a"), "processing");
  storage().updateEntryStatus("q", "a", EntryStatus::completed,
                              StatusChange{taken->lockId, {}, {}});
  EXPECT_EQ(statusSeenByOther("a"), "completed");

  // And the other way: a commit through the default VFS reaches the storage.
  other.exec("UPDATE queue_entries SET status = 'pending' WHERE id = 'a'");
  EXPECT_EQ(status("q", "a"), "pending");
  EXPECT_EQ(integrityOf(other), "ok");
}

TEST_F(WalBatchingVfsTest, TransactionsLargerThanARunAndThanTheCacheCommitAndRollBackWhole) {
  // A small page cache makes SQLite write pages of the open transaction to
  // the log and read them back before the commit.
  storage().database().exec("PRAGMA cache_size = 10");
  const std::string bulk(3000, 'x');
  storage().transaction([&] {
    for (int n = 0; n < 200; ++n) put("q", entry("kept-" + std::to_string(n), {{"bulk", bulk}}));
  });
  EXPECT_THROW(storage().transaction([&] {
    for (int n = 0; n < 200; ++n) put("q", entry("undone-" + std::to_string(n), {{"bulk", bulk}}));
    throw std::runtime_error("give up");
  }),
               std::runtime_error);

  base::Database other(path());
  EXPECT_EQ(other.scalarInt("SELECT count(*) FROM queue_entries WHERE id LIKE 'kept-%'"), 200);
  EXPECT_EQ(other.scalarInt("SELECT count(*) FROM queue_entries WHERE id LIKE 'undone-%'"), 0);
  EXPECT_EQ(integrityOf(other), "ok");
}

TEST_F(WalBatchingVfsTest, TheLogStartsOverAfterACheckpointAndTheFileReopensWhole) {
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 50; ++n) put("q", entry(std::to_string(round) + "-" + std::to_string(n)));
    // Writers after a full checkpoint write the log from its start again.
    storage().database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  put("q", entry("last"));
  storage().close();

  base::Database reopened(path());
  EXPECT_EQ(reopened.scalarInt("SELECT count(*) FROM queue_entries"), 151);
  EXPECT_EQ(integrityOf(reopened), "ok");
}

TEST_F(WalBatchingVfsTest, EveryCommitIsInTheFileWhenTheProcessDiesRightAfterIt) {
  constexpr int kCommits = 20;
  storage().close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process ends without closing anything, as a killed one would.
    try {
      SQLiteStorage writer(path());
      base::SystemClock clock;
      for (int n = 0; n < kCommits; ++n) {
        writer.store("q", QueueEntry::create("job-" + std::to_string(n), {{"n", n}}, clock.now()),
                     StoreConflict::replace);
      }
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  base::Database after(path());
  EXPECT_EQ(after.scalarInt("SELECT count(*) FROM queue_entries"), kCommits);
  EXPECT_EQ(integrityOf(after), "ok");
}

}  // namespace
}  // namespace holdra
