/*
 * Answers reads of records on one thread of its own, which opens the folder's app for itself and
 * takes jobs one at a time, those asked for before those in the background. A job belongs to a
 * slot, and a newer job for that slot drops the waiting ones, asks the running one to stop and
 * becomes the slot's latest ticket. Queues, tickets and counts are shared under _mutex, while the
 * database's progress handler reads _stopRunning and _inRead without it. A read returns a
 * hand-over, which runs on the reading thread, outside the lock, if the job is still its slot's
 * latest.
 */
#include "corvanta_core/records/record_reader.h"

#include <utility>

#include "base/exception_text.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "engine/app_access.h"

namespace corvanta {

RecordReader::RecordReader(std::string folder, RecordReaderOptions options)
    : _folder(std::move(folder)), _options(std::move(options)), _thread([this] { run(); }) {}

RecordReader::~RecordReader() { stop(); }

// May be called again, since a joined thread is no longer joinable. Called on the reading thread,
// as from a hand-over, it does not join, because a thread cannot wait for its own end. Waiting
// jobs go without a callback.
void RecordReader::stop() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    _queue.clear();
    _background.clear();
    _stopRunning = true;
  }
  _wake.notify_all();
  _idle.notify_all();
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

RecordReader::Slot RecordReader::newSlot() {
  std::lock_guard lock(_mutex);
  return ++_nextSlot;
}

// The caller holds _mutex. A running job has already left its queue, so it can only be asked to
// stop.
void RecordReader::replace(Slot slot) {
  for (std::deque<Job>* jobs : {&_queue, &_background}) {
    for (auto it = jobs->begin(); it != jobs->end();) {
      if (it->slot != slot) {
        ++it;
        continue;
      }
      it = jobs->erase(it);
      ++_counts.dropped;
    }
  }
  if (_running == slot) _stopRunning = true;
}

RecordReader::Ticket RecordReader::queue(Job job) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(_mutex);
    replace(job.slot);
    ticket = job.ticket = ++_nextTicket;
    ++_counts.posted;
    _latest[job.slot] = ticket;
    // A read asked for never waits behind one read ahead of need.
    if (!job.background && _runningBackground) _stopRunning = true;
    // After stop() the job is discarded, yet the caller still gets a ticket.
    if (!_stopping) (job.background ? _background : _queue).push_back(std::move(job));
  }
  _wake.notify_all();
  return ticket;
}

RecordReader::Ticket RecordReader::post(Slot slot, Read read, Failed failed) {
  return queue({slot, 0, std::move(read), std::move(failed), false});
}

RecordReader::Ticket RecordReader::postBackground(Slot slot, Read read, Failed failed) {
  return queue({slot, 0, std::move(read), std::move(failed), true});
}

bool RecordReader::current(Slot slot, Ticket ticket) const {
  std::lock_guard lock(_mutex);
  auto found = _latest.find(slot);
  return found != _latest.end() && found->second == ticket;
}

// Waits out the slot's running job together with its hand-over, as finish() comes after both. A
// hand-over must therefore not cancel its own slot: it would wait for itself.
void RecordReader::cancel(Slot slot) {
  std::unique_lock lock(_mutex);
  replace(slot);
  _latest.erase(slot);
  _idle.wait(lock, [&] { return _running != slot; });
}

void RecordReader::waitIdle() {
  std::unique_lock lock(_mutex);
  _idle.wait(lock,
             [&] { return _stopping || (_queue.empty() && _background.empty() && !_running); });
}

void RecordReader::waitAsked() {
  std::unique_lock lock(_mutex);
  _idle.wait(lock,
             [&] { return _stopping || (_queue.empty() && (!_running || _runningBackground)); });
}

RecordReader::Counts RecordReader::counts() const {
  std::lock_guard lock(_mutex);
  return _counts;
}

bool RecordReader::stale(const Job& job) const {
  auto found = _latest.find(job.slot);
  return _stopping || found == _latest.end() || found->second != job.ticket;
}

// The stop request is cleared together with the running slot, so that it cannot reach the next
// job.
void RecordReader::finish() {
  {
    std::lock_guard lock(_mutex);
    _running.reset();
    _runningBackground = false;
    _stopRunning = false;
  }
  _idle.notify_all();
}

void RecordReader::stopped(Job& job) {
  std::lock_guard lock(_mutex);
  // A background read that yielded to a read asked for runs again, from
  // the start, once the reads asked for are done.
  if (job.background && !stale(job)) {
    // The job keeps its ticket and goes to the front, so its read has to bear being called more
    // than once.
    ++_counts.yielded;
    _background.push_front(std::move(job));
    return;
  }
  ++_counts.stopped;
}

void RecordReader::run() {
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  std::exception_ptr broken;
  try {
    app = CorvantaApp::openReading(_folder);
    records = std::make_unique<Records>(*app, RecordsOptions{"human", false, _options.zone});
    detail::AppAccess::db(*app).setProgressHandler(_options.checkEvery, [this] {
      if (_options.onProgress) _options.onProgress();
      return _inRead.load() && _stopRunning.load();
    });
  } catch (...) {
    // The loop goes on after a failed opening, so that each job taken is told of the error through
    // its own callback.
    broken = std::current_exception();
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _stopping || !_queue.empty() || !_background.empty(); });
      if (_stopping) return;
      std::deque<Job>& from = _queue.empty() ? _background : _queue;
      job = std::move(from.front());
      from.pop_front();
      _running = job.slot;
      _runningBackground = job.background;
    }
    if (broken) {
      {
        std::lock_guard lock(_mutex);
        ++_counts.failed;
      }
      if (job.failed) job.failed(broken);
    } else {
      runJob(*records, job);
    }
    finish();
  }
}

namespace {

// Marks the read under way for the progress handler while it lives.
class InRead {
 public:
  explicit InRead(std::atomic<bool>& flag) : _flag(flag) { _flag = true; }
  ~InRead() { _flag = false; }
  InRead(const InRead&) = delete;
  InRead& operator=(const InRead&) = delete;

 private:
  std::atomic<bool>& _flag;
};

}  // namespace

void RecordReader::runJob(Records& records, Job& job) {
  const auto count = [this](std::int64_t Counts::*which) {
    std::lock_guard lock(_mutex);
    ++(_counts.*which);
  };
  // Declared outside the try block so that the transaction has ended before the hand-over runs.
  HandOver handOver;
  try {
    base::ReadTransaction transaction(detail::AppAccess::db(records.app()));
    // Only the read itself is stopped, never the transaction's end: an
    // interrupted COMMIT would leave the connection inside the transaction
    // and fail every later read.
    const InRead inRead(_inRead);
    // The model stored with the data this transaction sees.
    records.app().refresh();
    handOver = job.read(RecordReads(records));
  } catch (const Stopped&) {
    return stopped(job);
  } catch (const base::SqliteError& error) {
    if (error.isInterrupt()) return stopped(job);
    count(&Counts::failed);
    if (job.failed) return job.failed(std::current_exception());
    return base::logger("corvanta.reader")->error("a read failed: {}", error.what());
  } catch (...) {
    count(&Counts::failed);
    if (job.failed) return job.failed(std::current_exception());
    return base::logger("corvanta.reader")
        ->error("a read failed: {}", base::exceptionText(std::current_exception()));
  }
  {
    std::lock_guard lock(_mutex);
    // A newer job or a cancel may have come after the read's last progress check, so the result is
    // checked once more.
    if (stale(job)) {
      ++_counts.stopped;
      return;
    }
    ++_counts.answered;
  }
  // Outside the lock: a hand-over may post, and posting may wake threads
  // that ask current() at once.
  if (handOver) handOver();
}

}  // namespace corvanta
