#pragma once
// The agent's small JSON stores (the plan, the memory): an exclusive lock
// around each read–change–write, reading a store's array, and a way to keep
// a file that cannot be read before it is replaced.
//
// Threading: safe from any thread and any process; the lock is flock(2) on
// the folder that holds the store, so writers in other agents sharing the
// folder wait for each other.

#include <filesystem>
#include <optional>
#include <system_error>

#include <tl/expected.hpp>

#include "base/json.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik::detail {

// Holds flock(LOCK_EX) on a folder from construction to destruction. A
// folder that cannot be opened or locked (missing, a file system without
// flock) gives no lock; the caller goes on unlocked.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Renames a store file that could not be read to a free name beside it
// ("<name>.unreadable.bak", then "<name>.unreadable.1.bak", ...), hidden
// from the model's listings as every ".bak" file is. Returns the new path,
// or the rename's error.
std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& file,
                                                          std::error_code& error);

// A store file read as a JSON array. A missing file is an empty array; one
// that cannot be read or holds no JSON array is empty and `unreadable`.
struct StoreArray {
  base::Json elements = base::Json::array();
  bool unreadable = false;
};
StoreArray read_store_array(const std::filesystem::path& file);

// Writes `value` to the store file atomically, after keeping the old file
// aside (keep_unreadable_copy) when `keep_old`; the caller holds the folder's
// lock. Fails with KernelError Io naming the file.
tl::expected<void, KernelError> replace_store(const std::filesystem::path& file,
                                              const base::Json& value, bool keep_old);

}  // namespace kavrik::detail
