#include "storage/wal_write_batch.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace holdra::detail {
namespace {

constexpr int kPage = 4096;
constexpr std::int64_t kLogHeader = WalWriteBatch::kLogHeaderSize;
constexpr std::int64_t kFrameHeader = WalWriteBatch::kFrameHeaderSize;
constexpr std::int64_t kFrame = kFrameHeader + kPage;

// The offset of frame `index` (from 0) of the log.
constexpr std::int64_t frameAt(int index) { return kLogHeader + index * kFrame; }

struct SinkCall {
  std::string bytes;
  std::int64_t offset = 0;

  bool operator==(const SinkCall&) const = default;
};

void PrintTo(const SinkCall& call, std::ostream* out) {
  *out << call.bytes.size() << " bytes at " << call.offset;
}

std::string page(char fill) { return std::string(kPage, fill); }

// A log header naming `pageSize` as SQLite writes it (65536 as 1).
std::string logHeader(std::uint32_t pageSize = kPage, char fill = 'h') {
  std::string header(kLogHeader, fill);
  const std::uint32_t stored = pageSize == 65536 ? 1 : pageSize;
  for (int k = 0; k < 4; ++k) header[8 + k] = static_cast<char>(stored >> (24 - 8 * k));
  return header;
}

// A frame header naming `databasePages` (non-zero for a commit frame).
std::string frameHeader(std::uint32_t databasePages = 0) {
  std::string header(kFrameHeader, '\x11');
  for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<char>(databasePages >> (24 - 8 * k));
  return header;
}

// Feeds a batch the writes SQLite makes to a log and records what reaches
// the file. Public: the tables of cases call it.
class WalWriteBatchTest : public ::testing::Test {
 public:
  int write(const std::string& bytes, std::int64_t offset) {
    return _batch.write(bytes.data(), static_cast<int>(bytes.size()), offset, sink());
  }
  // Writes frame `index` as SQLite does: its header, then its page.
  void writeFrame(int index, char fill, std::uint32_t databasePages = 0) {
    EXPECT_EQ(write(frameHeader(databasePages), frameAt(index)), 0);
    EXPECT_EQ(write(page(fill), frameAt(index) + kFrameHeader), 0);
  }
  // A log that holds its header and `frames` frames, written through the
  // batch; forgets what reached the file.
  void startLog(int frames) {
    EXPECT_EQ(write(logHeader(), 0), 0);
    for (int index = 0; index < frames; ++index) writeFrame(index, 'a');
    calls.clear();
  }
  int flush() { return _batch.flush(sink()); }
  std::function<int(const void*, int, std::int64_t)> sink() {
    return [this](const void* data, int size, std::int64_t offset) {
      calls.push_back(SinkCall{std::string(static_cast<const char*>(data), size), offset});
      return failWith;
    };
  }

  WalWriteBatch _batch{0, 0};
  std::vector<SinkCall> calls;
  // The code every write to the file answers.
  int failWith = 0;
};

TEST_F(WalWriteBatchTest, AnAppendedFrameReachesTheFileAsOneWriteOfItsHeaderAndPage) {
  EXPECT_EQ(write(logHeader(), 0), 0);
  EXPECT_EQ(write(frameHeader(), frameAt(0)), 0);
  EXPECT_TRUE(_batch.holdsWrites());
  EXPECT_EQ(write(page('a'), frameAt(0) + kFrameHeader), 0);
  EXPECT_FALSE(_batch.holdsWrites());
  writeFrame(1, 'b', 7);

  const std::vector<SinkCall> expected = {{logHeader(), 0},
                                          {frameHeader() + page('a'), frameAt(0)},
                                          {frameHeader(7) + page('b'), frameAt(1)}};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(_batch.holdsWrites());
}

TEST_F(WalWriteBatchTest, AHeldHeaderIsWrittenAloneBeforeAnyOtherCall) {
  struct Case {
    const char* name;
    // The call after the held header of frame 2; answers its code.
    std::function<int(WalWriteBatchTest&)> call;
    // What reaches the file after the header.
    std::vector<SinkCall> after;
  };
  const std::vector<Case> cases = {
      {"a page written over a frame of the transaction",
       [](WalWriteBatchTest& test) { return test.write(page('c'), frameAt(0) + kFrameHeader); },
       {{page('c'), frameAt(0) + kFrameHeader}}},
      {"a write past the frame's page",
       [](WalWriteBatchTest& test) { return test.write(page('d'), frameAt(3) + kFrameHeader); },
       {{page('d'), frameAt(3) + kFrameHeader}}},
      {"the header of the next frame",
       [](WalWriteBatchTest& test) { return test.write(frameHeader(), frameAt(3)); },
       {}},
      {"a read, sync or any call other than a write",
       [](WalWriteBatchTest& test) { return test.flush(); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _batch = WalWriteBatch(0, 0);
    startLog(2);
    EXPECT_EQ(write(frameHeader(), frameAt(2)), 0);
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(c.call(*this), 0);

    std::vector<SinkCall> expected = {{frameHeader(), frameAt(2)}};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(WalWriteBatchTest, AHeaderRewrittenInPlaceGoesStraightToTheFile) {
  startLog(3);
  // SQLite rewrites the headers of the transaction's frames at its commit,
  // reading each frame before.
  EXPECT_EQ(write(frameHeader(), frameAt(1)), 0);
  EXPECT_FALSE(_batch.holdsWrites());
  EXPECT_EQ(write(frameHeader(9), frameAt(2)), 0);
  EXPECT_FALSE(_batch.holdsWrites());

  const std::vector<SinkCall> expected = {{frameHeader(), frameAt(1)},
                                          {frameHeader(9), frameAt(2)}};
  EXPECT_EQ(calls, expected);
}

TEST_F(WalWriteBatchTest, TheEndOfTheLogStartsAtItsSizeWhenOpenedAndAfterItsHeader) {
  // A log of three frames, as another handle left it.
  _batch = WalWriteBatch(frameAt(3), kPage);
  EXPECT_EQ(write(frameHeader(5), frameAt(2)), 0);
  EXPECT_FALSE(_batch.holdsWrites());
  EXPECT_EQ(write(frameHeader(), frameAt(3)), 0);
  EXPECT_TRUE(_batch.holdsWrites());
  EXPECT_EQ(write(page('a'), frameAt(3) + kFrameHeader), 0);

  // The log starts over: its first frame is appended again.
  EXPECT_EQ(write(logHeader(kPage, 'n'), 0), 0);
  EXPECT_EQ(write(frameHeader(), frameAt(0)), 0);
  EXPECT_TRUE(_batch.holdsWrites());
  EXPECT_EQ(write(page('b'), frameAt(0) + kFrameHeader), 0);

  const std::vector<SinkCall> expected = {{frameHeader(5), frameAt(2)},
                                          {frameHeader() + page('a'), frameAt(3)},
                                          {logHeader(kPage, 'n'), 0},
                                          {frameHeader() + page('b'), frameAt(0)}};
  EXPECT_EQ(calls, expected);
}

TEST_F(WalWriteBatchTest, OnlyAWriteThatStartsAFrameIsHeld) {
  // Pages of 1024 bytes in sectors of 4096: SQLite pads a commit with
  // frames and splits the write that crosses the sector's end around a
  // sync; the rest of frame 468's page is 24 bytes long.
  constexpr int kSmallPage = 1024;
  constexpr std::int64_t kSmallFrame = kFrameHeader + kSmallPage;
  const std::int64_t frame = kLogHeader + 468 * kSmallFrame;
  const std::int64_t sectorEnd = frame + kFrameHeader + kSmallPage - kFrameHeader;
  ASSERT_EQ(sectorEnd % 4096, 0);
  EXPECT_EQ(write(logHeader(kSmallPage), 0), 0);
  EXPECT_EQ(write(frameHeader(), frame), 0);
  EXPECT_TRUE(_batch.holdsWrites());
  const std::string pagePart(kSmallPage - kFrameHeader, 'p');
  EXPECT_EQ(write(pagePart, frame + kFrameHeader), 0);
  EXPECT_EQ(flush(), 0);  // the sync
  const std::string rest(kFrameHeader, 'r');
  EXPECT_EQ(write(rest, sectorEnd), 0);
  EXPECT_FALSE(_batch.holdsWrites());

  const std::vector<SinkCall> expected = {
      {logHeader(kSmallPage), 0}, {frameHeader() + pagePart, frame}, {rest, sectorEnd}};
  EXPECT_EQ(calls, expected);
}

TEST_F(WalWriteBatchTest, NothingIsHeldWhileTheLogsPageSizeIsUnknown) {
  const std::vector<std::pair<const char*, std::string>> headers = {
      {"no page size", logHeader(0)},
      {"not a power of two", logHeader(1000)},
      {"smaller than any page", logHeader(256)},
      {"larger than any page", std::string(8, 'h') + std::string("\x00\x02\x00\x00", 4) +
                                   std::string(kLogHeader - 12, 'h')}};
  for (const auto& [name, header] : headers) {
    SCOPED_TRACE(name);
    _batch = WalWriteBatch(0, kPage);
    calls.clear();
    EXPECT_EQ(write(header, 0), 0);
    EXPECT_EQ(write(frameHeader(), frameAt(0)), 0);
    EXPECT_FALSE(_batch.holdsWrites());
    EXPECT_EQ(calls.size(), 2U);
  }
  // Nor before any header was seen.
  _batch = WalWriteBatch(0, 0);
  EXPECT_EQ(write(frameHeader(), frameAt(0)), 0);
  EXPECT_FALSE(_batch.holdsWrites());
}

TEST(WalLogHeaderTest, ThePageSizeIsReadAsSQLiteWritesIt) {
  for (const std::uint32_t pageSize : {512U, 1024U, 4096U, 32768U, 65536U}) {
    EXPECT_EQ(WalWriteBatch::pageSizeOfLogHeader(logHeader(pageSize).data()), pageSize);
  }
}

TEST_F(WalWriteBatchTest, AFailedWriteIsAnsweredByTheCallThatCausedIt) {
  startLog(0);
  failWith = 13;
  EXPECT_EQ(write(frameHeader(2), frameAt(0)), 0);
  EXPECT_EQ(write(page('b'), frameAt(0) + kFrameHeader), 13);
  EXPECT_FALSE(_batch.holdsWrites());

  EXPECT_EQ(write(frameHeader(), frameAt(1)), 0);
  EXPECT_EQ(flush(), 13);
  EXPECT_FALSE(_batch.holdsWrites());

  // The write that needed the flush is not made.
  EXPECT_EQ(write(frameHeader(), frameAt(2)), 0);
  calls.clear();
  EXPECT_EQ(write(page('c'), frameAt(0) + kFrameHeader), 13);
  const std::vector<SinkCall> expected = {{frameHeader(), frameAt(2)}};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(_batch.holdsWrites());
  EXPECT_EQ(flush(), 0);
}

}  // namespace
}  // namespace holdra::detail
