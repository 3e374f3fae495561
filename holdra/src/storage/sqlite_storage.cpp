/*
 * Owns one SQLite connection and its stack of transaction levels. The outermost level is a real
 * transaction in _outer, deeper ones are savepoints in _savepoints, and commit or rollback acts on
 * the innermost. A transaction begun by hand keeps the serial lock in _manualHold until its
 * outermost level ends. Rolling back also drops what was remembered about queues and sweeps.
 */
#include "holdra/sqlite_storage.h"

#include <algorithm>
#include <filesystem>

#include "base/log.h"
#include "base/text.h"
#include "holdra/errors.h"
#include "storage/busy_wait.h"
#include "storage/sqlite_schema.h"
#include "storage/statement_cache.h"
#include "storage/sweep_hints.h"

namespace holdra {
namespace {

constexpr int kWalAttempts = 5;
constexpr base::Duration kWalPause{20};
// After opening, SQLite itself waits only this long for a lock; longer waits
// for the write lock happen in the retry loop of a transaction start.
constexpr base::Duration kShortBusyWait{50};
constexpr base::Duration kFirstRetryDelay{2};
constexpr base::Duration kLongestRetryDelay{50};

// Fills own only when the options bring no clock; _systemClock must therefore be declared before
// _clock, or its initialisation would come after this call.
base::Clock& chooseClock(const StorageOptions& options, std::unique_ptr<base::Clock>& own) {
  if (options.clock != nullptr) return *options.clock;
  own = std::make_unique<base::SystemClock>();
  return *own;
}

}  // namespace

SQLiteStorage::SQLiteStorage(const std::string& path, const StorageOptions& options)
    : _options(options),
      _clock(chooseClock(options, _systemClock)),
      _busyWait(std::make_unique<detail::BusyWait>(_clock)) {
  open(path);
}

SQLiteStorage::~SQLiteStorage() { dispose(); }

void SQLiteStorage::open(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  base::DatabaseOptions dbOptions;
  // A connection has one busy handler, and setting a timeout replaces it, so all waiting is left
  // to _busyWait, installed next.
  dbOptions.busyTimeout = base::Duration(0);
  _db = std::make_unique<base::Database>(path, dbOptions);
  _busyWait->install(*_db);
  // The full timeout applies while opening, because the WAL switch and the schema steps do not
  // pass through the retry loop of beginInternal.
  _busyWait->setLimit(_options.busyTimeout);
  // A newer file is refused before anything is written to it: its journal
  // mode may not change under a newer layout.
  detail::SqliteSchema::instance().refuseNewer(*_db, path);
  _db->exec("PRAGMA foreign_keys = ON");
  enableWalMode();
  _db->exec("PRAGMA synchronous = " + std::string(pragmaKeyword(_options.synchronous)));
  detail::SqliteSchema::instance().applyTo(*_db, path);
  _lock = std::make_unique<QueueLock>(*_db, _clock, _options.leaseDuration);
  _statements = std::make_unique<detail::StatementCache>(*_db);
  _sweepHints = std::make_unique<detail::SweepHints>();
  _sweepHints->accept(_db->totalChanges());
  _busyWait->setLimit(kShortBusyWait);
}

std::string SQLiteStorage::journalMode() {
  const auto mode = _db->scalar("PRAGMA journal_mode");
  if (!mode || !std::holds_alternative<std::string>(*mode)) return "";
  return base::asciiLower(std::get<std::string>(*mode));
}

// Makes up to five tries, 20 ms apart. The mode is read again after a busy failure because another
// connection may have made the switch meanwhile.
void SQLiteStorage::enableWalMode() {
  if (journalMode() == "wal") return;
  for (int attempt = 1; attempt <= kWalAttempts; ++attempt) {
    try {
      _db->exec("PRAGMA journal_mode = WAL");
      return;
    } catch (const base::SqliteError& error) {
      if (!error.isBusy()) throw;
    }
    if (journalMode() == "wal") return;
    if (attempt < kWalAttempts) _clock.sleepFor(kWalPause);
  }
  // Another connection kept the file busy: go on in the journal mode it has.
  base::logger("holdra.SQLiteStorage")
      ->warn("could not switch {} to WAL; staying in journal mode {}", _db->path(), journalMode());
}

void SQLiteStorage::checkDisposed() const {
  if (_disposed) throw std::logic_error("Cannot use disposed SQLiteStorage");
}

void SQLiteStorage::beginInternal() {
  if (_outer) {
    _savepoints.push_back(std::make_unique<base::Savepoint>(
        *_db, "transaction_" + std::to_string(_savepoints.size() + 1)));
    return;
  }
  // The pauses double up to a cap: 2, 4, 8, 16, 32, then 50 ms. The deadline is checked only after
  // a failed try, so even a zero timeout gets one attempt.
  const auto deadline = _clock.steadyNow() + _options.busyTimeout;
  base::Duration delay = kFirstRetryDelay;
  while (true) {
    try {
      _outer.emplace(*_db);
      return;
    } catch (const base::SqliteError& error) {
      if (!error.isBusy()) throw;
    }
    if (_clock.steadyNow() >= deadline) throw StorageBusyException(_options.busyTimeout.count());
    _clock.sleepFor(delay);
    delay = std::min(delay * 2, kLongestRetryDelay);
  }
}

void SQLiteStorage::beginTransaction() {
  checkDisposed();
  if (inTransactionContext()) {
    beginInternal();
    return;
  }
  // The hold moves to _manualHold only after the begin succeeded, so a failed begin never leaves
  // it there.
  SerialLock::Hold hold = _serial.acquire();
  beginInternal();
  _manualHold = std::move(hold);
}

void SQLiteStorage::commitTransaction() {
  checkDisposed();
  if (transactionDepth() == 0) throw std::logic_error("No transaction to commit");
  if (!_savepoints.empty()) {
    std::unique_ptr<base::Savepoint> innermost = std::move(_savepoints.back());
    _savepoints.pop_back();
    innermost->release();
    return;
  }
  // A failed COMMIT can leave SQLite's transaction open; the guard, dropped
  // either way, rolls back what is left so that the storage does not stay
  // stuck inside a transaction nobody owns.
  try {
    _outer->commit();
  } catch (...) {
    _outer.reset();
    forgetUndoneWrites();
    _manualHold.release();
    throw;
  }
  _outer.reset();
  _manualHold.release();
}

void SQLiteStorage::rollbackTransaction() {
  checkDisposed();
  if (transactionDepth() == 0) throw std::logic_error("No transaction to rollback");
  // Also done for a savepoint, since what was remembered is not tracked per level.
  forgetUndoneWrites();
  if (!_savepoints.empty()) {
    std::unique_ptr<base::Savepoint> innermost = std::move(_savepoints.back());
    _savepoints.pop_back();
    innermost->rollback();
    return;
  }
  _outer.reset();
  _manualHold.release();
}

// addQueueRow skips its insert for names in _knownQueues, so a queue whose row was just undone
// must not stay there.
void SQLiteStorage::forgetUndoneWrites() {
  _sweepHints->forgetAll();
  _knownQueues.clear();
}

void SQLiteStorage::rollbackQuietly() {
  try {
    rollbackTransaction();
  } catch (const std::exception& error) {
    base::logger("holdra.SQLiteStorage")->error("rollback failed: {}", error.what());
  }
}

// May be called repeatedly. Open transactions end before the leases are released, or the release
// would be rolled back with them; cached statements go before the connection they were prepared
// on.
void SQLiteStorage::dispose() {
  if (_disposed) return;
  _manualHold.release();
  // Innermost level first; the guards never throw.
  while (!_savepoints.empty()) _savepoints.pop_back();
  _outer.reset();
  // The destructor runs this, so no error may escape; a lease left behind runs out and is
  // reclaimed later.
  try {
    if (_lock) _lock->releaseAllLocks();
  } catch (...) {
  }
  _statements.reset();
  _sweepHints.reset();
  _knownQueues.clear();
  _lock.reset();
  _db.reset();
  _disposed = true;
}

}  // namespace holdra
