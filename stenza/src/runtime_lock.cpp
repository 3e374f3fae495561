/*
 * Gives one runtime at a time the use of a folder by holding an exclusive SQLite transaction on a
 * lock file inside it. The lock lasts as long as the open connection, so the RuntimeDirectoryLock
 * object must live as long as the runtime uses the folder.
 */
#include "stenza/runtime_lock.h"

#include "base/sqlite.h"

namespace stenza {

RuntimeDirectoryInUse::RuntimeDirectoryInUse(const std::filesystem::path& folder)
    : StenzaError("RuntimeDirectoryInUse: another runtime has " + folder.string() +
                  " open. Shut it down first, or give this one its own folder."),
      _folder(folder) {}

RuntimeJournalMismatch::RuntimeJournalMismatch(const std::filesystem::path& folder)
    : StenzaError("RuntimeJournalMismatch: " + folder.string() +
                  " holds an event journal of another storage engine in its \"chronikel\" "
                  "directory, while this runtime keeps its journal in SQLite; opening it would "
                  "leave every run in flight without its history. Boot such a folder with a "
                  "journal store of that engine, which keeps its journal in the folder's "
                  "\"chronikel\" directory."),
      _folder(folder) {}

std::unique_ptr<RuntimeDirectoryLock> RuntimeDirectoryLock::acquire(
    const std::filesystem::path& folder) {
  base::DatabaseOptions options;
  // With no busy wait, a folder that is already held fails at once instead of blocking.
  options.busyTimeout = std::chrono::milliseconds(0);
  options.pragmas = {"busy_timeout=0", "locking_mode=EXCLUSIVE"};
  try {
    auto connection = std::make_unique<base::Database>((folder / kFileName).string(), options);
    // The transaction is deliberately left open: an exclusive lock is taken here, and closing the
    // connection gives it up.
    connection->exec("BEGIN EXCLUSIVE");
    return std::unique_ptr<RuntimeDirectoryLock>(new RuntimeDirectoryLock(std::move(connection)));
  } catch (const base::SqliteError& error) {
    // The connection, if any, was closed by unwinding.
    if (error.primaryCode() == 5) throw RuntimeDirectoryInUse(folder);
    throw;
  }
}

RuntimeDirectoryLock::RuntimeDirectoryLock(std::unique_ptr<base::Database> connection)
    : _connection(std::move(connection)) {}

RuntimeDirectoryLock::~RuntimeDirectoryLock() { release(); }

// Resetting an empty pointer does nothing, so an explicit release followed by the destructor is
// fine.
void RuntimeDirectoryLock::release() { _connection.reset(); }

}  // namespace stenza
