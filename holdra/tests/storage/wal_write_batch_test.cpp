#include "storage/wal_write_batch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace holdra::detail {
namespace {

constexpr int kPage = 4096;
constexpr std::int64_t kLogHeader = 32;
constexpr std::int64_t kFrame = WalWriteBatch::kFrameHeaderSize + kPage;

struct SinkCall {
  std::string bytes;
  std::int64_t offset = 0;
};

// Feeds a batch the writes SQLite makes for log frames and records what
// reaches the file.
class WalWriteBatchTest : public ::testing::Test {
 protected:
  int write(const std::string& bytes, std::int64_t offset) {
    return _batch.write(bytes.data(), static_cast<int>(bytes.size()), offset, sink());
  }
  // Writes frame `index` (from 0) of the log: its header, then its page
  // filled with `fill`. A commit frame names the database's size in pages.
  void writeFrame(int index, char fill, std::uint32_t databasePages = 0) {
    const std::int64_t at = kLogHeader + index * kFrame;
    EXPECT_EQ(write(frameHeader(databasePages), at), 0);
    EXPECT_EQ(write(std::string(kPage, fill), at + 24), 0);
  }
  static std::string frameHeader(std::uint32_t databasePages) {
    std::string header(WalWriteBatch::kFrameHeaderSize, '\x11');
    for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<char>(databasePages >> (24 - 8 * k));
    return header;
  }
  int flush() { return _batch.flush(sink()); }
  std::function<int(const void*, int, std::int64_t)> sink() {
    return [this](const void* data, int size, std::int64_t offset) {
      calls.push_back(SinkCall{std::string(static_cast<const char*>(data), size), offset});
      return failWith;
    };
  }

  WalWriteBatch _batch;
  std::vector<SinkCall> calls;
  // The code every write to the file answers.
  int failWith = 0;
};

TEST_F(WalWriteBatchTest, ACommitReachesTheFileAsOneWriteOnceItsLastPageIsIn) {
  const std::string logHeader(kLogHeader, 'h');
  EXPECT_EQ(write(logHeader, 0), 0);
  writeFrame(0, 'a');
  EXPECT_EQ(write(frameHeader(7), kLogHeader + kFrame), 0);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(write(std::string(kPage, 'b'), kLogHeader + kFrame + 24), 0);

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].offset, 0);
  EXPECT_EQ(calls[0].bytes, logHeader + frameHeader(0) + std::string(kPage, 'a') + frameHeader(7) +
                                std::string(kPage, 'b'));
  EXPECT_FALSE(_batch.holdsWrites());
}

TEST_F(WalWriteBatchTest, AWriteThatDoesNotContinueTheRunWritesTheRunFirst) {
  writeFrame(0, 'a');
  writeFrame(1, 'b');
  // SQLite rewrites the page of a frame of the same transaction in place.
  EXPECT_EQ(write(std::string(kPage, 'c'), kLogHeader + 24), 0);

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].offset, kLogHeader);
  EXPECT_EQ(calls[0].bytes.size(), static_cast<std::size_t>(2 * kFrame));
  EXPECT_TRUE(_batch.holdsWrites());

  EXPECT_EQ(flush(), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].offset, kLogHeader + 24);
  EXPECT_EQ(calls[1].bytes, std::string(kPage, 'c'));
}

TEST_F(WalWriteBatchTest, FlushWritesWhatIsHeldAndNothingWhenEmpty) {
  EXPECT_EQ(flush(), 0);
  EXPECT_TRUE(calls.empty());
  writeFrame(0, 'a');
  EXPECT_EQ(flush(), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(flush(), 0);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(WalWriteBatchTest, ALargeTransactionGoesOutInRunsOfAtMostTheLimit) {
  constexpr int kFrames = 40;
  std::string expected;
  for (int index = 0; index < kFrames; ++index) {
    writeFrame(index, static_cast<char>('a' + index % 26), index + 1 == kFrames ? kFrames : 0);
    expected += frameHeader(index + 1 == kFrames ? kFrames : 0) +
                std::string(kPage, static_cast<char>('a' + index % 26));
  }
  EXPECT_FALSE(_batch.holdsWrites());
  ASSERT_GT(calls.size(), 1u);
  std::string written;
  for (const SinkCall& call : calls) {
    EXPECT_LE(call.bytes.size(), WalWriteBatch::kLimit);
    EXPECT_EQ(call.offset, kLogHeader + static_cast<std::int64_t>(written.size()));
    written += call.bytes;
  }
  EXPECT_EQ(written, expected);
}

TEST_F(WalWriteBatchTest, TheCommitPageFollowsItsHeaderEvenWhenTheRunWasWrittenBetween) {
  writeFrame(0, 'a');
  EXPECT_EQ(write(frameHeader(3), kLogHeader + kFrame), 0);
  // A call of SQLite that needs the file as written.
  EXPECT_EQ(flush(), 0);
  EXPECT_EQ(write(std::string(kPage, 'b'), kLogHeader + kFrame + 24), 0);

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].bytes, std::string(kPage, 'b'));
  EXPECT_FALSE(_batch.holdsWrites());
}

TEST_F(WalWriteBatchTest, AFailedWriteIsAnsweredByTheCallThatCausedIt) {
  writeFrame(0, 'a');
  EXPECT_EQ(write(frameHeader(2), kLogHeader + kFrame), 0);
  failWith = 13;
  EXPECT_EQ(write(std::string(kPage, 'b'), kLogHeader + kFrame + 24), 13);
  EXPECT_FALSE(_batch.holdsWrites());

  writeFrame(0, 'c');
  EXPECT_EQ(flush(), 13);
  EXPECT_FALSE(_batch.holdsWrites());
}

}  // namespace
}  // namespace holdra::detail
