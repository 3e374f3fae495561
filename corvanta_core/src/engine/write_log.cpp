#include "engine/write_log.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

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
    // The commit stands either way; SQLite's own checkpoints and the
    // journal size limit cut the log later.
  }
  db.setBusyTimeout(std::chrono::milliseconds(wait));
}

}  // namespace corvanta::detail
