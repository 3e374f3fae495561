#include "holdra/sqlite_storage.h"

#include <algorithm>
#include <filesystem>

#include "base/log.h"
#include "base/text.h"
#include "holdra/errors.h"
#include "storage/busy_wait.h"
#include "storage/sqlite_schema.h"
#include "storage/statement_cache.h"

namespace holdra {
namespace {

constexpr int kWalAttempts = 5;
constexpr base::Duration kWalPause{20};
// After opening, SQLite itself waits only this long for a lock; longer waits
// for the write lock happen in the retry loop of a transaction start.
constexpr base::Duration kShortBusyWait{50};
constexpr base::Duration kFirstRetryDelay{2};
constexpr base::Duration kLongestRetryDelay{50};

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
  dbOptions.busyTimeout = base::Duration(0);
  _db = std::make_unique<base::Database>(path, dbOptions);
  _busyWait->install(*_db);
  _busyWait->setLimit(_options.busyTimeout);
  // A newer file is refused before anything is written to it: neither its
  // journal mode nor its lock table may change under a newer layout.
  detail::SqliteSchema::instance().refuseNewer(*_db, path);
  _db->exec("PRAGMA foreign_keys = ON");
  enableWalMode();
  _db->exec("PRAGMA synchronous = " + std::string(pragmaKeyword(_options.synchronous)));
  _lock = std::make_unique<QueueLock>(*_db, _clock, _options.leaseDuration);
  detail::SqliteSchema::instance().applyTo(*_db, path);
  _statements = std::make_unique<detail::StatementCache>(*_db);
  _busyWait->setLimit(kShortBusyWait);
}

std::string SQLiteStorage::journalMode() {
  const auto mode = _db->scalar("PRAGMA journal_mode");
  if (!mode || !std::holds_alternative<std::string>(*mode)) return "";
  return base::asciiLower(std::get<std::string>(*mode));
}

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
  if (_depth > 0) {
    _db->exec("SAVEPOINT transaction_" + std::to_string(_depth));
    ++_depth;
    return;
  }
  const auto deadline = _clock.steadyNow() + _options.busyTimeout;
  base::Duration delay = kFirstRetryDelay;
  while (true) {
    try {
      _db->exec("BEGIN IMMEDIATE TRANSACTION");
      _depth = 1;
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
  SerialLock::Hold hold = _serial.acquire();
  beginInternal();
  _manualHold = std::move(hold);
}

void SQLiteStorage::endOuterLevel(const char* sql) {
  try {
    _db->exec(sql);
  } catch (...) {
    // A failed COMMIT can leave SQLite's transaction open; end it so that the
    // storage does not stay stuck inside a transaction nobody owns.
    if (_db->inTransaction()) {
      try {
        _db->exec("ROLLBACK");
      } catch (const base::SqliteError&) {
      }
    }
    _manualHold.release();
    throw;
  }
  _manualHold.release();
}

void SQLiteStorage::commitTransaction() {
  checkDisposed();
  if (_depth == 0) throw std::logic_error("No transaction to commit");
  --_depth;
  if (_depth == 0) {
    endOuterLevel("COMMIT");
    return;
  }
  _db->exec("RELEASE SAVEPOINT transaction_" + std::to_string(_depth));
}

void SQLiteStorage::rollbackTransaction() {
  checkDisposed();
  if (_depth == 0) throw std::logic_error("No transaction to rollback");
  --_depth;
  if (_depth == 0) {
    endOuterLevel("ROLLBACK");
    return;
  }
  _db->exec("ROLLBACK TO SAVEPOINT transaction_" + std::to_string(_depth));
}

void SQLiteStorage::rollbackQuietly() {
  try {
    rollbackTransaction();
  } catch (const std::exception& error) {
    base::logger("holdra.SQLiteStorage")->error("rollback failed: {}", error.what());
  }
}

void SQLiteStorage::dispose() {
  if (_disposed) return;
  _manualHold.release();
  if (_depth > 0) {
    try {
      _db->exec("ROLLBACK");
    } catch (...) {
    }
    _depth = 0;
  }
  try {
    if (_lock) _lock->releaseAllLocks();
  } catch (...) {
  }
  _statements.reset();
  _lock.reset();
  _db.reset();
  _disposed = true;
}

}  // namespace holdra
