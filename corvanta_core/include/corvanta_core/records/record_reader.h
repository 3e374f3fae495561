#pragma once
// RecordReader: reads an open application's records off the caller's
// thread, so that a screen never waits on the data. It owns a thread and,
// on that thread, a reading engine of its own over the folder's app.db (a
// second connection, kept read-only: under WAL it reads beside the store's
// writer and never blocks it) with a Records over it.
//
// A read is a closure over the reads of that Records (RecordReads: a write
// from it does not compile, and the connection refuses one). Each runs in
// ONE read transaction, the model refreshed first, so its answer never sees
// half of a write and always matches the model stored with the data it
// read. Reads are posted to a slot (one per thing a screen shows: a list
// page's body, its windows, a picker); a newer read in a slot replaces the
// older: one still queued is dropped, one running is stopped at its next
// progress check (its statement fails with SQLITE_INTERRUPT) and gives no
// answer. Reads of different
// slots run one after another, oldest first.
//
// A read may also be posted in the background (postBackground): work read
// ahead of need, such as a list's whole order once its first window shows.
// It runs only while no other read waits; any read posted meanwhile stops
// it at its next progress check (checkEvery steps of SQLite's machine
// away, not the rest of its statement), and once the reads asked for are
// done it runs again from the start. It replaces, and is replaced by, reads of its own slot
// like any other.
//
// A read answers a hand-over (a closure) that the reader runs on its own
// thread right after the transaction, and only while the read is still the
// newest of its slot; the hand-over posts the answer to the thread that
// shows it (the screens queue it to the GUI thread), where current() is
// asked once more, since a newer read may have been posted meanwhile.
// Writes never go through here: they stay with the store's single writer.
//
// Threading: safe for concurrent use (locks inside); post(), cancel(),
// current() and newSlot() may be called from any thread, and cancel()
// blocks until a running read of the slot has stopped, so that nothing of
// it runs after it returns. Reads and hand-overs run on the reader's
// thread. Destroying the reader stops it (see stop()).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "corvanta_core/csv/local_time_zone.h"

namespace corvanta {

class Records;
class RecordReads;

struct RecordReaderOptions {
  // The person's time zone for the values read; may be null (the system
  // zone). Must outlive the reader.
  const LocalTimeZone* zone = nullptr;
  // How many SQLite virtual machine steps pass between two checks whether
  // the running read was replaced.
  int checkEvery = 1000;
  // For tests: called on the reader's thread at each progress check of a
  // read (before it decides whether to stop); may be empty.
  std::function<void()> onProgress;
};

class RecordReader {
 public:
  using Slot = std::uint64_t;
  using Ticket = std::uint64_t;
  // What a read hands over once it is known to be current; may be empty.
  using HandOver = std::function<void()>;
  using Read = std::function<HandOver(RecordReads)>;
  // A read's failure other than being replaced, on the reader's thread.
  using Failed = std::function<void(std::exception_ptr)>;

  // What happened to the reads so far, for tests and benchmarks.
  struct Counts {
    // Reads posted.
    std::int64_t posted = 0;
    // Reads whose hand-over ran.
    std::int64_t answered = 0;
    // Reads dropped from the queue by a newer read before they started.
    std::int64_t dropped = 0;
    // Reads stopped while running, or finished after a newer read came.
    std::int64_t stopped = 0;
    // Reads that failed otherwise.
    std::int64_t failed = 0;
    // Background reads stopped for a read asked for, to run again later.
    std::int64_t yielded = 0;
  };

  // Starts the reader over the app.db of `folder`, which an engine must
  // have opened (and so set up) before. Returns at once: the connection is
  // opened on the reader's thread, and a failure to open it is every
  // read's failure.
  explicit RecordReader(std::string folder, RecordReaderOptions options = {});
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // A slot no one else uses.
  Slot newSlot();
  // Queues the read in the slot, replacing the slot's earlier read (see the
  // class comment), and answers its ticket. `failed` may be empty: the
  // failure is then logged.
  Ticket post(Slot slot, Read read, Failed failed = {});
  // As post, in the background (see the class comment): runs when no other
  // read is queued, and yields to every read posted while it runs.
  Ticket postBackground(Slot slot, Read read, Failed failed = {});
  // Whether the ticket is the newest posted to the slot and not cancelled.
  bool current(Slot slot, Ticket ticket) const;
  // Drops the slot's queued read and stops its running one; returns once
  // nothing of either runs any more.
  void cancel(Slot slot);
  Counts counts() const;
  // Stops the running read, drops the queue, joins the thread and closes
  // the connection; later reads are never run. Idempotent.
  void stop();
  // Returns once no read is queued or running (for tests and benchmarks,
  // which then take the answers handed over).
  void waitIdle();
  // Returns once no read but background ones is queued or running (for
  // benchmarks, which time what a person waits for).
  void waitAsked();
  // For a read whose long work is not SQL (and so never meets a progress
  // check): whether the running read is to stop. Asked on the reader's
  // thread inside a read; the read then throws Stopped, which ends it as a
  // stopped read, without an answer.
  bool stopRequested() const { return _stopRunning.load(std::memory_order_relaxed); }
  struct Stopped {};

 private:
  struct Job {
    Slot slot = 0;
    Ticket ticket = 0;
    Read read;
    Failed failed;
    bool background = false;
  };
  Ticket queue(Job job);
  void run();
  // Runs one job on the reader's thread, its hand-over too when it is
  // still current.
  void runJob(Records& records, Job& job);
  // Drops the queued jobs of the slot and flags the running one.
  void replace(Slot slot);
  bool stale(const Job& job) const;
  // Counts a read that stopped, or queues a background one again.
  void stopped(Job& job);
  // Marks the running job done and wakes cancel().
  void finish();

  const std::string _folder;
  const RecordReaderOptions _options;
  // Set when the running read is to stop: it was replaced or cancelled, or
  // the reader is going away. Read by the progress handler without a lock.
  std::atomic<bool> _stopRunning{false};
  // Set while a read's own statements run (inside its transaction): the
  // only time the progress handler stops anything.
  std::atomic<bool> _inRead{false};
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _idle;
  // Guarded by _mutex
  std::deque<Job> _queue GUARDED_BY(_mutex);
  // Background reads, run only while _queue is empty, oldest first.
  std::deque<Job> _background GUARDED_BY(_mutex);
  std::unordered_map<Slot, Ticket> _latest GUARDED_BY(_mutex);
  std::optional<Slot> _running GUARDED_BY(_mutex);
  // Whether the running read is a background one.
  bool _runningBackground GUARDED_BY(_mutex) = false;
  Ticket _nextTicket GUARDED_BY(_mutex) = 0;
  Slot _nextSlot GUARDED_BY(_mutex) = 0;
  bool _stopping GUARDED_BY(_mutex) = false;
  Counts _counts GUARDED_BY(_mutex);
  // Last: started once everything above is ready.
  std::thread _thread;
};

}  // namespace corvanta
