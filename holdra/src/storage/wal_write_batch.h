#pragma once
// Gathers the writes SQLite makes to a write-ahead log during one commit so
// that the file receives them as one write. SQLite writes each frame as two
// calls (its 24-byte header, then the page) and a commit of a few pages as
// a run of such pairs at consecutive offsets; each call is a system call of
// its own, which costs more than the copy kept here.
//
// The bytes, their order and their offsets stay what SQLite asked for;
// only the number of calls changes. A run is written out:
//  - when the page that follows a commit frame's header has joined it (a
//    commit frame carries the database size in pages in bytes 4..7 of its
//    header, every other frame zero there), so that the commit is in the
//    file before SQLite's write call returns and before SQLite publishes it
//    to other connections;
//  - before any write that does not continue it, and before any other call
//    on the file (the owner calls flush()), so that SQLite never reads,
//    syncs, sizes or truncates the file with a write of its own still held;
//  - before a write that would take it past kLimit bytes: that bounds the
//    memory of a large transaction, and SQLite's own unix file layer
//    writes no more than 128 KiB - 1 bytes in one call (a longer run would
//    come back as a short write, which it reports as a full disk).
// A write SQLite makes with nothing to continue and no commit ahead stays
// held until one of those; if the process dies meanwhile it is lost, as an
// unfinished transaction is lost anyway.
//
// A failed write of a run is reported by the call that caused it (the
// write that completes the commit, or the call that needed the flush); the
// run is dropped, and SQLite treats the failure as any failed write.
//
// Threading: belongs to one file handle, used on its connection's thread.

#include <cstdint>
#include <cstring>
#include <vector>

namespace holdra::detail {

class WalWriteBatch {
 public:
  static constexpr std::size_t kFrameHeaderSize = 24;
  static constexpr std::size_t kLimit = 64 * 1024;

  // Takes one write of SQLite; `sink(data, size, offset)` writes to the
  // file and answers an SQLite result code. Answers the code of the sink
  // call made now, if any failed, else 0 (SQLITE_OK).
  template <typename Sink>
  int write(const void* data, int size, std::int64_t offset, Sink&& sink) {
    // The write that follows a commit frame's header is that frame's page.
    const bool completesCommit = _lastWasCommitHeader;
    _lastWasCommitHeader =
        static_cast<std::size_t>(size) == kFrameHeaderSize && isCommitHeader(data);
    if (!_bytes.empty() && (offset != _start + static_cast<std::int64_t>(_bytes.size()) ||
                            _bytes.size() + static_cast<std::size_t>(size) > kLimit)) {
      if (const int rc = flush(sink); rc != 0) return rc;
    }
    if (_bytes.empty()) _start = offset;
    const auto* bytes = static_cast<const char*>(data);
    _bytes.insert(_bytes.end(), bytes, bytes + size);
    if (completesCommit) return flush(sink);
    return 0;
  }

  // Writes out what is held; answers the sink's code, or 0 when nothing
  // was held.
  template <typename Sink>
  int flush(Sink&& sink) {
    if (_bytes.empty()) return 0;
    const int rc = sink(_bytes.data(), static_cast<int>(_bytes.size()), _start);
    _bytes.clear();
    return rc;
  }

  bool holdsWrites() const { return !_bytes.empty(); }

 private:
  static bool isCommitHeader(const void* header) {
    unsigned char databasePages[4];
    std::memcpy(databasePages, static_cast<const char*>(header) + 4, sizeof databasePages);
    return (databasePages[0] | databasePages[1] | databasePages[2] | databasePages[3]) != 0;
  }

  std::vector<char> _bytes;
  std::int64_t _start = 0;
  bool _lastWasCommitHeader = false;
};

}  // namespace holdra::detail
