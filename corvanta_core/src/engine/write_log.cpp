#include "engine/write_log.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"

#include <sqlite3.h>

namespace corvanta::detail {

void cutLargeLog(base::Database& db) {
  if (db.inTransaction()) return;
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // An in-memory or temporary database has no log file.
  if (file == nullptr || *file == '\0') return;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(std::string(file) + "-wal", error);
  if (error || size < static_cast<std::uintmax_t>(kLogSizeLimit)) return;
  // Run on an idle turn, it never waits for a reader: one that holds an
  // older snapshot leaves the log for a later turn.
  const std::int64_t wait = db.scalarInt("PRAGMA busy_timeout");
  db.setBusyTimeout(std::chrono::milliseconds(0));
  try {
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const base::SqliteError&) {
    // The commit stands either way; the keeper's copies and the journal
    // size limit cut the log later.
  }
  db.setBusyTimeout(std::chrono::milliseconds(wait));
}

LogKeeper::LogKeeper(base::Database& writer, std::string path)
    : _writer(writer), _path(std::move(path)) {
  sqlite3_wal_hook(_writer.handle(), &LogKeeper::onCommit, this);
}

LogKeeper::~LogKeeper() {
  sqlite3_wal_autocheckpoint(_writer.handle(), kLogCopyPages);
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  if (_thread.joinable()) _thread.join();
}

void LogKeeper::cut() {
  // Never waits for the keeper's copy: the keeper cuts the log itself once
  // that copy ends.
  std::unique_lock lock(_checkpoint, std::try_to_lock);
  if (lock.owns_lock()) cutLargeLog(_writer);
}

bool LogKeeper::busy() const {
  std::lock_guard lock(_mutex);
  return _asked || _copying;
}

std::int64_t LogKeeper::copies() const {
  std::lock_guard lock(_mutex);
  return _copies;
}

void LogKeeper::waitIdle() const {
  std::unique_lock lock(_mutex);
  _wake.wait(lock, [&] { return !_asked && !_copying; });
}

int LogKeeper::onCommit(void* self, sqlite3*, const char* name, int pages) noexcept {
  static_cast<LogKeeper*>(self)->committed(name, pages);
  return SQLITE_OK;
}

void LogKeeper::committed(const char* name, int pages) noexcept {
  // Never copied here: a checkpoint syncs the database file, which would
  // hold the commit (an idle turn's on the GUI thread) for as long.
  if (needsCopy(pages)) ask(name);
}

bool LogKeeper::needsCopy(int pages) {
  std::lock_guard lock(_mutex);
  // Every commit is counted. A log that started over holds this commit's
  // pages alone, and none of those copied before.
  if (pages < _pagesBefore) _copied = 0;
  _pagesBefore = pages;
  return pages - std::min(_copied, pages) >= kLogCopyPages;
}

void LogKeeper::copied(int pages) {
  std::lock_guard lock(_mutex);
  _copied = pages;
}

void LogKeeper::ask(const char* name) noexcept {
  try {
    std::lock_guard lock(_mutex);
    if (!_thread.joinable()) _thread = std::thread([this] { run(); });
    _asked = true;
  } catch (const std::exception& error) {
    // Without its thread the commit copies the log back itself, as
    // SQLite's automatic checkpoint would have.
    base::logger("corvanta.log")->warn("the log is copied back in the commit: {}", error.what());
    sqlite3_wal_checkpoint_v2(_writer.handle(), name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return;
  }
  _wake.notify_all();
}

void LogKeeper::run() {
  std::optional<base::Database> db;
  try {
    base::DatabaseOptions options;
    options.create = false;
    options.busyTimeout = std::chrono::milliseconds(0);
    db.emplace(_path, options);
    // A connection takes the log up only once it has read the database;
    // before that a checkpoint on it copies nothing.
    db->scalarInt("SELECT count(*) FROM sqlite_master");
  } catch (const std::exception& error) {
    base::logger("corvanta.log")->warn("the log is left to the idle turns: {}", error.what());
  }
  std::unique_lock lock(_mutex);
  for (;;) {
    _wake.wait(lock, [&] { return _asked || _stopping; });
    if (_stopping) break;
    _asked = false;
    _copying = true;
    lock.unlock();
    if (db) copy(*db);
    lock.lock();
    _copying = false;
    ++_copies;
    _wake.notify_all();
  }
}

void LogKeeper::copy(base::Database& db) {
  std::lock_guard lock(_checkpoint);
  // Passive: it takes no lock a writer or reader waits on, and copies up
  // to the oldest snapshot still read. Busy (another checkpoint under way)
  // or failed, the next commit asks again.
  int done = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, &done);
  if (rc == SQLITE_OK) copied(done);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    base::logger("corvanta.log")->warn("the log is not copied back: {}", sqlite3_errstr(rc));
  }
  // The idle turn's cut skips while a copy runs, so the keeper cuts a large
  // log here, beside the writer; it never waits either.
  try {
    cutLargeLog(db);
  } catch (const std::exception& error) {
    base::logger("corvanta.log")->warn("the log is not cut: {}", error.what());
  }
}

}  // namespace corvanta::detail
