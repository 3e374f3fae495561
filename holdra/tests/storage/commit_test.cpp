// Commits of the storage and of other connections on one file: each is seen
// whole by the others at once, transactions larger than the page cache and
// rolled-back ones beside committed ones leave the file whole, and a commit
// is in the file when its process dies right after it.

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "holdra/queue.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using CommitTest = testing::StorageTest;

std::string integrityOf(base::Database& db) {
  const auto result = db.scalar("PRAGMA integrity_check");
  return result ? std::get<std::string>(*result) : "<none>";
}

// Runs `work` in a child process that ends right after it without closing
// anything, as a killed one would: the storage `work` answers is still open
// then. Checks that the child got through.
template <typename Work>
void inAProcessThatDiesRightAfter(Work&& work) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      const std::unique_ptr<SQLiteStorage> open = work();
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CommitTest, OthersSeeEachCommitOfTheStorageAtOnce) {
  base::Database other(path());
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

  // And the other way: a commit of another connection reaches the storage.
  other.exec("UPDATE queue_entries SET status = 'pending' WHERE id = 'a'");
  EXPECT_EQ(status("q", "a"), "pending");
  EXPECT_EQ(integrityOf(other), "ok");
}

TEST_F(CommitTest, TransactionsLargerThanTheCacheCommitAndRollBackWhole) {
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

TEST_F(CommitTest, TheLogStartsOverAfterACheckpointAndTheFileReopensWhole) {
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

TEST_F(CommitTest, EveryCommitIsInTheFileWhenTheProcessDiesRightAfterIt) {
  constexpr int kCommits = 20;
  storage().close();
  inAProcessThatDiesRightAfter([&] {
    auto writer = std::make_unique<SQLiteStorage>(path());
    base::SystemClock clock;
    for (int n = 0; n < kCommits; ++n) {
      writer->store("q", QueueEntry::create("job-" + std::to_string(n), {{"n", n}}, clock.now()),
                    StoreConflict::replace);
    }
    return writer;
  });

  base::Database after(path());
  EXPECT_EQ(after.scalarInt("SELECT count(*) FROM queue_entries"), kCommits);
  EXPECT_EQ(integrityOf(after), "ok");
}

// A table of rows about as large as a page each, in the storage's file.
constexpr const char* kCreateBulk = "CREATE TABLE bulk (n INTEGER PRIMARY KEY, body TEXT NOT NULL)";
constexpr const char* kFillBulk =
    "WITH RECURSIVE k(n) AS (SELECT ?1 UNION ALL SELECT n + 1 FROM k WHERE n < ?2) "
    "INSERT INTO bulk SELECT n, printf('%.3000c', 'x') FROM k";

void fillBulk(base::Database& db, std::int64_t first, std::int64_t last) {
  base::Statement fill(db, kFillBulk);
  fill.bind(1, first).bind(2, last);
  fill.exec();
}

TEST_F(CommitTest, ACommitThatRewritesFramesOfItsOwnIsInTheFileWhenTheProcessDies) {
  // Pages of the open transaction go to the log when the small cache is
  // full; changing such a page again makes SQLite write it over its frame
  // and rewrite the headers of the frames after it, the commit frame's
  // last, when it commits. Under synchronous=NORMAL no call on the log
  // follows that last header: it has to be in the file by then.
  storage().database().exec(kCreateBulk);
  storage().close();
  inAProcessThatDiesRightAfter([&] {
    auto writer = std::make_unique<SQLiteStorage>(path());
    base::Database& db = writer->database();
    db.exec("PRAGMA cache_size = 5");
    db.exec("BEGIN");
    fillBulk(db, 1, 100);
    db.exec("UPDATE bulk SET body = printf('%.3000c', 'y') WHERE n <= 3");
    fillBulk(db, 101, 110);
    db.exec("COMMIT");
    return writer;
  });

  base::Database after(path());
  EXPECT_EQ(after.scalarInt("SELECT count(*) FROM bulk"), 110);
  EXPECT_EQ(after.scalarInt("SELECT count(*) FROM bulk WHERE body LIKE 'y%'"), 3);
  EXPECT_EQ(integrityOf(after), "ok");
}

TEST_F(CommitTest, ARolledBackTransactionLeavesNothingToWriteOverAnotherWritersCommit) {
  base::Database& db = storage().database();
  db.exec(kCreateBulk);
  fillBulk(db, 1, 100);
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.exec("PRAGMA cache_size = 5");
  // Pages of this transaction reach the log before it rolls back. It reads
  // its pages from the database file and never the log, and the rollback
  // reads nothing back from the log: the database keeps its size, so page
  // 1 is not part of it. The log still ends where it did, so the next
  // writer's frames take the place of these.
  db.exec("BEGIN");
  db.exec("UPDATE bulk SET body = printf('%.3000c', 'r')");
  db.exec("ROLLBACK");

  const auto rowsOf = [](base::Database& reader) {
    return reader.scalarInt("SELECT count(*) FROM bulk WHERE body LIKE 'o%'");
  };
  {
    base::Database other(path());
    other.exec("UPDATE bulk SET body = printf('%.3000c', 'o')");
    EXPECT_EQ(rowsOf(db), 100);
    EXPECT_EQ(integrityOf(db), "ok");
    EXPECT_EQ(rowsOf(other), 100);
    EXPECT_EQ(integrityOf(other), "ok");
    storage().close();
    EXPECT_EQ(rowsOf(other), 100);
    EXPECT_EQ(integrityOf(other), "ok");
  }
  base::Database reopened(path());
  EXPECT_EQ(rowsOf(reopened), 100);
  EXPECT_EQ(integrityOf(reopened), "ok");
}

}  // namespace
}  // namespace holdra
