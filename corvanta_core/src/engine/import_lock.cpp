#include "engine/import_lock.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "base/sqlite.h"

namespace corvanta::detail {
namespace {

std::string lockPath(const std::filesystem::path& folder) {
  return (folder / ImportLock::kFileName).string();
}

}  // namespace

std::unique_ptr<ImportLock> ImportLock::take(const std::filesystem::path& folder) {
  base::DatabaseOptions options;
  // A probe holds its shared lock for the time of one read: long enough to
  // wait for, never long enough to matter.
  options.busyTimeout = std::chrono::milliseconds(2000);
  options.pragmas = {"locking_mode=EXCLUSIVE"};
  auto connection = std::make_unique<base::Database>(lockPath(folder), options);
  try {
    connection->exec("BEGIN EXCLUSIVE");
  } catch (const base::SqliteError& error) {
    if (error.primaryCode() == SQLITE_BUSY) return nullptr;
    throw;
  }
  return std::unique_ptr<ImportLock>(new ImportLock(std::move(connection)));
}

ImportLock::ImportLock(std::unique_ptr<base::Database> connection)
    : _connection(std::move(connection)) {}

ImportLock::~ImportLock() = default;

ImportLockProbe::ImportLockProbe(std::filesystem::path folder) : _folder(std::move(folder)) {}

ImportLockProbe::~ImportLockProbe() = default;

bool ImportLockProbe::held() {
  try {
    if (!_connection) {
      base::DatabaseOptions options;
      options.busyTimeout = std::chrono::milliseconds(0);
      _connection = std::make_unique<base::Database>(lockPath(_folder), options);
    }
    // Reading needs a shared lock, which the holder's exclusive one refuses.
    _connection->exec("SELECT count(*) FROM sqlite_master");
    return false;
  } catch (const base::SqliteError& error) {
    if (error.primaryCode() == SQLITE_BUSY) return true;
    _connection.reset();
    return false;
  }
}

}  // namespace corvanta::detail
