#pragma once
// Joins the two writes SQLite makes for one frame of a write-ahead log, its
// 24-byte header and then its page, into one write of the file: each call
// is a system call of its own, which costs more than copying the page.
//
// Nothing is held past one frame's two writes:
//  - a header written at the end of the log is held; when the very next
//    call writes the page after it (at its offset + 24), the two go out as
//    one write, before that call returns;
//  - any other call (a write elsewhere, a read, a sync, a size, a lock or
//    unlock, a truncation, a file control, the close) first writes the
//    held header on its own (the owner calls flush()), then proceeds;
//  - page writes, the log's own header and every other write go straight
//    to the file.
// Holding more than that loses data. SQLite publishes a commit to other
// connections through shared memory, with no call on the log after its
// last write: when a transaction changes a page it already wrote to the
// log, it rewrites the headers of its frames in place at the commit, the
// commit frame's last, and under synchronous=NORMAL nothing follows it; a
// held header would be lost with the process while the commit counts as
// done. And a rollback makes no call on the log at all: frames the
// transaction wrote would stay held while another connection commits its
// own frames at the same offsets, and writing them later would overwrite
// that commit.
//
// Only a write that starts a frame can be a frame's header. Other writes
// of 24 bytes exist: with a sector larger than the page (power-safe
// overwrite off, synchronous FULL), SQLite pads a commit with frames and
// splits the write that crosses the sector's end around a sync, and the
// rest of a page of 512 to 2048 bytes can be exactly 24 bytes long. Held,
// that rest would be missing from a published commit. So frames are found
// by the page size the log's header names (bytes 8..11, big-endian, 1 for
// 65536): a header sits at 32 + k * (page size + 24). Until the page size
// is known, nothing is held.
//
// "At the end of the log": a high-water mark, the file's size when it was
// opened, raised by the end of every write, and set back to the end of the
// log's header when SQLite writes that header at offset 0 (a log that
// starts over is appended from there again). A header written below the
// mark rewrites a frame in place and goes straight to the file. The mark
// only knows this handle's writes: when another connection starts the log
// over, appends of this one below the old mark look like rewrites and go
// out in two writes, which is slower and never unsafe. A rewrite is never
// taken for an append: SQLite rewrites only frames of the open
// transaction, which this handle wrote after the log's header.
//
// The bytes, their order and their offsets stay what SQLite asked for. A
// failed write is reported by the call that caused it (the page write, or
// the call that needed the flush); the header is dropped, and SQLite treats
// the failure as any failed write.
//
// Threading: belongs to one file handle, used on its connection's thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace holdra::detail {

class WalWriteBatch {
 public:
  static constexpr std::size_t kFrameHeaderSize = 24;
  static constexpr std::int64_t kLogHeaderSize = 32;

  // `fileSize` is the log's size when its handle was opened; `pageSize`
  // the page size its header names then (see pageSizeOfLogHeader), 0 when
  // it has no header yet.
  WalWriteBatch(std::int64_t fileSize, std::uint32_t pageSize)
      : _end(fileSize), _pageSize(pageSize) {}

  // The page size a log's 32-byte header names, or 0 when the value is not
  // a page size SQLite can have.
  static std::uint32_t pageSizeOfLogHeader(const void* header) {
    const auto* bytes = static_cast<const unsigned char*>(header) + 8;
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (value == 1) return 65536;
    const bool powerOfTwo = (value & (value - 1)) == 0;
    return value >= 512 && value <= 32768 && powerOfTwo ? value : 0;
  }

  // Takes one write of SQLite; `sink(data, size, offset)` writes to the
  // file and answers an SQLite result code. Answers the code of the sink
  // calls made now, if any failed, else 0 (SQLITE_OK).
  template <typename Sink>
  int write(const void* data, int size, std::int64_t offset, Sink&& sink) {
    if (_holdsHeader) {
      if (offset == _headerOffset + static_cast<std::int64_t>(kFrameHeaderSize)) {
        return writeFrame(data, size, sink);
      }
      if (const int rc = flush(sink); rc != 0) return rc;
    }
    const std::int64_t end = offset + size;
    if (static_cast<std::size_t>(size) == kFrameHeaderSize && offset >= _end &&
        startsFrame(offset)) {
      std::memcpy(_header.data(), data, kFrameHeaderSize);
      _headerOffset = offset;
      _holdsHeader = true;
      _end = end;
      return 0;
    }
    if (offset == 0) {
      _end = end;
      if (size >= kLogHeaderSize) _pageSize = pageSizeOfLogHeader(data);
    } else {
      _end = std::max(_end, end);
    }
    return sink(data, size, offset);
  }

  // Writes out the held header, if any; answers the sink's code, or 0 when
  // nothing was held.
  template <typename Sink>
  int flush(Sink&& sink) {
    if (!_holdsHeader) return 0;
    _holdsHeader = false;
    return sink(_header.data(), static_cast<int>(kFrameHeaderSize), _headerOffset);
  }

  bool holdsWrites() const { return _holdsHeader; }

 private:
  bool startsFrame(std::int64_t offset) const {
    if (_pageSize == 0 || offset < kLogHeaderSize) return false;
    const auto frameSize = static_cast<std::int64_t>(_pageSize + kFrameHeaderSize);
    return (offset - kLogHeaderSize) % frameSize == 0;
  }

  // Writes the held header and the page after it.
  template <typename Sink>
  int writeFrame(const void* page, int size, Sink&& sink) {
    const std::int64_t pageOffset = _headerOffset + static_cast<std::int64_t>(kFrameHeaderSize);
    _end = std::max(_end, pageOffset + size);
    try {
      _frame.resize(kFrameHeaderSize + static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      // Without room for the copy, the two writes go out as SQLite made them.
      if (const int rc = flush(sink); rc != 0) return rc;
      return sink(page, size, pageOffset);
    }
    std::memcpy(_frame.data(), _header.data(), kFrameHeaderSize);
    std::memcpy(_frame.data() + kFrameHeaderSize, page, static_cast<std::size_t>(size));
    _holdsHeader = false;
    return sink(_frame.data(), static_cast<int>(_frame.size()), _headerOffset);
  }

  std::array<char, kFrameHeaderSize> _header{};
  std::int64_t _headerOffset = 0;
  bool _holdsHeader = false;
  // The high-water mark.
  std::int64_t _end;
  // The log's page size, 0 while unknown.
  std::uint32_t _pageSize;
  // The frame of the last joined write; kept to spare an allocation each.
  std::vector<char> _frame;
};

}  // namespace holdra::detail
