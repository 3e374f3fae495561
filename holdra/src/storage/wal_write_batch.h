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

  // `fileSize` is the log's size when its handle was opened.
  explicit WalWriteBatch(std::int64_t fileSize) : _end(fileSize) {}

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
    if (static_cast<std::size_t>(size) == kFrameHeaderSize && offset >= _end) {
      std::memcpy(_header.data(), data, kFrameHeaderSize);
      _headerOffset = offset;
      _holdsHeader = true;
      _end = end;
      return 0;
    }
    _end = offset == 0 ? end : std::max(_end, end);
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
  // The frame of the last joined write; kept to spare an allocation each.
  std::vector<char> _frame;
};

}  // namespace holdra::detail
