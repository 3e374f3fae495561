// The writer's log is copied back by the keeper beside the writer, never
// inside a commit, large or small; it stays bounded without idle turns, and
// the idle turn's cut leaves it empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/sqlite.h"
#include "engine/write_log.h"

namespace corvanta::detail {
namespace {

namespace fs = std::filesystem;

// Rows of a page each: several copies' worth in one commit.
constexpr int kLargeRows = 9 * kLogCopyPages;

class WriteLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::temp_directory_path() /
           ("cv-write-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_dir);
    fs::create_directories(_dir);
    _path = (_dir / "app.db").string();
    _writer = std::make_unique<base::Database>(_path);
    _writer->exec("PRAGMA journal_mode = WAL");
    _writer->exec("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit));
    _writer->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
  }
  void TearDown() override {
    _keeper.reset();
    _writer.reset();
    fs::remove_all(_dir);
  }

  // Rows of about a page each, in one transaction.
  void write(int rows) {
    base::Transaction transaction(*_writer);
    base::Statement insert = _writer->prepare("INSERT INTO t (v) VALUES (zeroblob(4000))");
    for (int i = 0; i < rows; ++i) insert.exec();
    transaction.commit();
  }
  std::uintmax_t fileSize() { return fs::file_size(_path); }
  std::uintmax_t logSize() { return fs::file_size(_path + "-wal"); }

  fs::path _dir;
  std::string _path;
  std::unique_ptr<base::Database> _writer;
  std::unique_ptr<LogKeeper> _keeper;
};

TEST_F(WriteLogTest, TheKeeperCopiesALargeCommitBackBesideTheWriter) {
  _keeper = std::make_unique<LogKeeper>(*_writer, _path);
  const std::uintmax_t before = fileSize();
  write(kLargeRows);
  _keeper->waitIdle();
  EXPECT_GE(_keeper->copies(), 1);
  EXPECT_GE(fileSize(), before + static_cast<std::uintmax_t>(kLargeRows) * 4000);
  // The next write starts the log over and the size limit cuts it, with no
  // idle turn.
  write(1);
  EXPECT_LE(logSize(), static_cast<std::uintmax_t>(kLogSizeLimit));
  EXPECT_EQ(_writer->scalarInt("SELECT count(*) FROM t"), kLargeRows + 1);
}

TEST_F(WriteLogTest, TheCommitItselfCopiesNothingBack) {
  // A keeper that cannot reach the file: whatever reaches the database
  // file, the commit copied.
  _keeper = std::make_unique<LogKeeper>(*_writer, (_dir / "elsewhere.db").string());
  const std::uintmax_t before = fileSize();
  write(kLargeRows);
  _keeper->waitIdle();
  EXPECT_EQ(fileSize(), before);
  EXPECT_GE(logSize(), static_cast<std::uintmax_t>(kLargeRows) * 4000);
  // The idle turn's cut copies it back and empties the log.
  _keeper->cut();
  EXPECT_GE(fileSize(), before + static_cast<std::uintmax_t>(kLargeRows) * 4000);
  EXPECT_EQ(logSize(), 0u);
}

TEST_F(WriteLogTest, ASmallCommitAsksForNoCopy) {
  _keeper = std::make_unique<LogKeeper>(*_writer, _path);
  write(10);
  _keeper->waitIdle();
  EXPECT_EQ(_keeper->copies(), 0);
}

TEST_F(WriteLogTest, SmallCommitsLeaveTheirPagesToTheKeeper) {
  _keeper = std::make_unique<LogKeeper>(*_writer, _path);
  const std::uintmax_t before = fileSize();
  for (int i = 0; i < 3 * kLogCopyPages / 100; ++i) write(100);
  _keeper->waitIdle();
  EXPECT_GE(_keeper->copies(), 1);
  EXPECT_GE(fileSize(), before + static_cast<std::uintmax_t>(kLogCopyPages) * 4000);
  // Fewer than kLogCopyPages are left to copy; the idle turn's cut leaves
  // the log within its limit. (The keeper may have cut the log while the
  // writes went on, so how large it is by now depends on when it did.)
  _keeper->cut();
  EXPECT_LE(logSize(), static_cast<std::uintmax_t>(kLogSizeLimit));
  EXPECT_EQ(_writer->scalarInt("SELECT count(*) FROM t"), 3 * kLogCopyPages);
}

TEST_F(WriteLogTest, SmallCommitsCopyNothingBackThemselves) {
  // As above with a keeper that cannot reach the file: nothing reaches the
  // database file until the idle turn's cut.
  _keeper = std::make_unique<LogKeeper>(*_writer, (_dir / "elsewhere.db").string());
  const std::uintmax_t before = fileSize();
  for (int i = 0; i < 3 * kLogCopyPages / 100; ++i) write(100);
  _keeper->waitIdle();
  EXPECT_EQ(fileSize(), before);
  _keeper->cut();
  EXPECT_GE(fileSize(), before + static_cast<std::uintmax_t>(3 * kLogCopyPages) * 4000);
  EXPECT_EQ(logSize(), 0u);
}

TEST_F(WriteLogTest, TheCutAfterTheKeepersCopyLeavesTheLogEmpty) {
  _keeper = std::make_unique<LogKeeper>(*_writer, _path);
  write(kLargeRows);
  _keeper->cut();
  EXPECT_EQ(logSize(), 0u);
  EXPECT_EQ(_writer->scalarInt("SELECT count(*) FROM t"), kLargeRows);
}

TEST_F(WriteLogTest, WithoutTheKeeperSqlitesOwnCheckpointIsBack) {
  _keeper = std::make_unique<LogKeeper>(*_writer, (_dir / "elsewhere.db").string());
  _keeper.reset();
  const std::uintmax_t before = fileSize();
  write(kLargeRows);
  EXPECT_GE(fileSize(), before + static_cast<std::uintmax_t>(kLargeRows) * 4000);
}

}  // namespace
}  // namespace corvanta::detail
