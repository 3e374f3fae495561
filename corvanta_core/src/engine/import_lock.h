#pragma once
// The folder's note that a long import holds its writer: an exclusive
// transaction on the SQLite file "import.lock" in the application folder,
// held for the import's life. Another engine on the folder (the companion
// server, a second window) asks the note before each write and answers
// "busy" at once instead of waiting out the write lock, which an import
// holds far longer than the busy time-out. The operating system drops the
// lock with the process that held it, so a holder that died blocks no one.
//
// Threading: use from one thread, like the engine that owns it.

#include <filesystem>
#include <memory>

namespace base {
class Database;
}

namespace corvanta::detail {

class ImportLock {
 public:
  static constexpr const char* kFileName = "import.lock";

  // Takes the note of the folder (which must exist); none when another
  // import holds it already. Throws the SQLite error for anything else.
  static std::unique_ptr<ImportLock> take(const std::filesystem::path& folder);
  ~ImportLock();
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

 private:
  explicit ImportLock(std::unique_ptr<base::Database> connection);
  std::unique_ptr<base::Database> _connection;
};

// Asks the note of one folder; keeps its connection to the file between
// questions.
class ImportLockProbe {
 public:
  explicit ImportLockProbe(std::filesystem::path folder);
  ~ImportLockProbe();
  ImportLockProbe(const ImportLockProbe&) = delete;
  ImportLockProbe& operator=(const ImportLockProbe&) = delete;

  // Whether an import (of this process or another) holds the note now.
  // Answers false when the file cannot be opened (a folder that cannot be
  // written): the write lock then speaks for itself.
  bool held();

 private:
  std::filesystem::path _folder;
  std::unique_ptr<base::Database> _connection;
};

}  // namespace corvanta::detail
