#pragma once
// DirectoryWatcher: change notifications of one folder (and, when recursive,
// its subfolders, added as they appear) through Linux inotify. The
// descriptor is non-blocking and read by poll() on the caller's thread — the
// activator calls it from a short repeating RunLoop timer, so no thread is
// hidden here.
//
// Threading: use from one thread.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace stenza::detail {

struct DirectoryChange {
  // 1 create, 2 modify, 4 delete, 8 move (the path is the old one).
  int kind = 0;
  std::filesystem::path path;
  bool isDirectory = false;
};

class DirectoryWatcher {
 public:
  // Starts watching. Throws std::filesystem::filesystem_error when the folder
  // cannot be watched; the message names the system's watch limit when that
  // is what was reached.
  DirectoryWatcher(const std::filesystem::path& folder, bool recursive);
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
  ~DirectoryWatcher();

  // Reads what has arrived and hands each change to `changed`. A subfolder
  // that cannot be added (the watch limit) goes to `failed`.
  void poll(const std::function<void(const DirectoryChange&)>& changed,
            const std::function<void(const std::exception&)>& failed);

 private:
  void add(const std::filesystem::path& folder);

  int _fd = -1;
  bool _recursive;
  std::map<int, std::filesystem::path> _folders;
};

}  // namespace stenza::detail
