/*
 * Guards a folder of JSON array stores with flock, reads a store so that a missing file differs
 * from a damaged one, and replaces a store whole. A caller takes FolderLock, calls
 * read_store_array, then passes its `unreadable` flag to replace_store as `keep_old`. The lock has
 * to span both steps, or another writer's change made between them is lost.
 */
#include "tools/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <base/files.h>

#include "kavrik_conversation/sessions/json_file.h"

namespace kavrik::detail {

FolderLock::FolderLock(const std::filesystem::path& folder) {
  // An flock belongs to the open file, so a program started meanwhile that inherited this
  // descriptor would keep the lock past the destructor; O_CLOEXEC prevents that.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    return;
  }
  int status = 0;
  do {
    // Blocks until the current holder lets go; a signal can interrupt the wait, which is then
    // simply resumed.
    status = ::flock(fd_, LOCK_EX);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) {
    // Closing the descriptor releases the lock.
    ::close(fd_);
  }
}

std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& file,
                                                          std::error_code& error) {
  const std::string name = file.filename().string();
  for (int number = 0;; ++number) {
    const std::string suffix =
        number == 0 ? ".unreadable.bak" : ".unreadable." + std::to_string(number) + ".bak";
    const std::filesystem::path candidate = file.parent_path() / (name + suffix);
    std::error_code probe;
    // rename would replace an existing target, so taken names are passed over. symlink_status does
    // not follow links, so a dangling link counts as taken too.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, probe))) {
      continue;
    }
    error.clear();
    std::filesystem::rename(file, candidate, error);
    if (error) {
      return std::nullopt;
    }
    return candidate;
  }
}

StoreArray read_store_array(const std::filesystem::path& file) {
  const auto text = base::readFile(file);
  if (!text) {
    // Only a missing file may be replaced without a copy; other read errors set `unreadable`.
    return {base::Json::array(), text.error().code != "not_found"};
  }
  std::optional<base::Json> json = base::tryParseJson(*text);
  if (!json || !json->is_array()) {
    return {base::Json::array(), true};
  }
  return {std::move(*json), false};
}

tl::expected<void, KernelError> replace_store(const std::filesystem::path& file,
                                              const base::Json& value, bool keep_old) {
  if (keep_old) {
    std::error_code error;
    // Without a copy the write is not attempted, so the old content stays in place.
    if (!keep_unreadable_copy(file, error)) {
      return tl::unexpected(KernelError::io(file.string(), error));
    }
  }
  return write_json_atomic(file, value);
}

}  // namespace kavrik::detail
