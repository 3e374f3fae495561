#pragma once
// RuntimeDirectoryLock: one runtime per folder. The lock is an exclusive
// transaction on the SQLite file "runtime.lock" in the folder, held for the
// lock's lifetime; closing it (or the process ending) releases it. Another
// runtime of this process or of another one fails to take it with
// RuntimeDirectoryInUse, which callers (the application store) recognise
// by type.
//
// Threading: use from one thread.

#include <filesystem>
#include <memory>
#include <string>

#include "stenza/errors.h"

namespace base {
class Database;
}

namespace stenza {

// Another runtime holds the folder.
class RuntimeDirectoryInUse : public StenzaError {
 public:
  explicit RuntimeDirectoryInUse(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return _folder; }

 private:
  std::filesystem::path _folder;
};

// The folder's "chronikel" directory holds a journal of another storage
// engine; opening the folder with the SQLite journal would lose its runs.
class RuntimeJournalMismatch : public StenzaError {
 public:
  explicit RuntimeJournalMismatch(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return _folder; }

 private:
  std::filesystem::path _folder;
};

class RuntimeDirectoryLock {
 public:
  static constexpr const char* kFileName = "runtime.lock";

  // Takes the lock of the folder (which must exist). Throws
  // RuntimeDirectoryInUse when another holder has it, the SQLite error for
  // anything else; nothing stays open after a failure.
  static std::unique_ptr<RuntimeDirectoryLock> acquire(const std::filesystem::path& folder);
  ~RuntimeDirectoryLock();
  RuntimeDirectoryLock(const RuntimeDirectoryLock&) = delete;
  RuntimeDirectoryLock& operator=(const RuntimeDirectoryLock&) = delete;

  // Releases the lock; a second call does nothing.
  void release();

 private:
  explicit RuntimeDirectoryLock(std::unique_ptr<base::Database> connection);
  std::unique_ptr<base::Database> _connection;
};

}  // namespace stenza
