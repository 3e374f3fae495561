#include "corvanta_core/records/record_reader.h"

#include <utility>

#include "base/exception_text.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "engine/app_access.h"

namespace corvanta {

RecordReader::RecordReader(std::string folder, RecordReaderOptions options)
    : _folder(std::move(folder)), _options(std::move(options)), _thread([this] { run(); }) {}

RecordReader::~RecordReader() { stop(); }

void RecordReader::stop() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    _queue.clear();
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

void RecordReader::replace(Slot slot) {
  for (auto it = _queue.begin(); it != _queue.end();) {
    if (it->slot != slot) {
      ++it;
      continue;
    }
    it = _queue.erase(it);
    ++_counts.dropped;
  }
  if (_running == slot) _stopRunning = true;
}

RecordReader::Ticket RecordReader::post(Slot slot, Read read, Failed failed) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(_mutex);
    replace(slot);
    ticket = ++_nextTicket;
    ++_counts.posted;
    _latest[slot] = ticket;
    if (!_stopping) _queue.push_back({slot, ticket, std::move(read), std::move(failed)});
  }
  _wake.notify_all();
  return ticket;
}

bool RecordReader::current(Slot slot, Ticket ticket) const {
  std::lock_guard lock(_mutex);
  auto found = _latest.find(slot);
  return found != _latest.end() && found->second == ticket;
}

void RecordReader::cancel(Slot slot) {
  std::unique_lock lock(_mutex);
  replace(slot);
  _latest.erase(slot);
  _idle.wait(lock, [&] { return _running != slot; });
}

void RecordReader::waitIdle() {
  std::unique_lock lock(_mutex);
  _idle.wait(lock, [&] { return _stopping || (_queue.empty() && !_running); });
}

RecordReader::Counts RecordReader::counts() const {
  std::lock_guard lock(_mutex);
  return _counts;
}

bool RecordReader::stale(const Job& job) const {
  auto found = _latest.find(job.slot);
  return _stopping || found == _latest.end() || found->second != job.ticket;
}

void RecordReader::finish() {
  {
    std::lock_guard lock(_mutex);
    _running.reset();
    _stopRunning = false;
  }
  _idle.notify_all();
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
      return _stopRunning.load();
    });
  } catch (...) {
    broken = std::current_exception();
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
      if (_stopping) return;
      job = std::move(_queue.front());
      _queue.pop_front();
      _running = job.slot;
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

void RecordReader::runJob(Records& records, Job& job) {
  const auto count = [this](std::int64_t Counts::*which) {
    std::lock_guard lock(_mutex);
    ++(_counts.*which);
  };
  HandOver handOver;
  try {
    base::ReadTransaction transaction(detail::AppAccess::db(records.app()));
    // The model stored with the data this transaction sees.
    records.app().refresh();
    handOver = job.read(records);
  } catch (const Stopped&) {
    return count(&Counts::stopped);
  } catch (const base::SqliteError& error) {
    if (error.isInterrupt()) return count(&Counts::stopped);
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
