/*
 * Turns inotify records into DirectoryChange values. The constructor opens one descriptor and
 * registers the folder, plus its existing subfolders when recursive; _folders maps each watch
 * descriptor back to its path, which poll() needs to rebuild full paths.
 */
#include "trigger/directory_watcher.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace stenza::detail {
namespace {

// IN_ONLYDIR makes add() fail for a path that is not a directory.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

std::string watchLimitText() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string limit;
  in >> limit;
  return limit.empty() ? "unknown" : limit;
}

// A rename within the folder gives two changes: 8 for the old name and 1 for the new one.
int changeKindOf(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return 1;
  if (mask & (IN_MODIFY | IN_ATTRIB)) return 2;
  if (mask & IN_DELETE) return 4;
  if (mask & IN_MOVED_FROM) return 8;
  return 0;
}

}  // namespace

DirectoryWatcher::DirectoryWatcher(const std::filesystem::path& folder, bool recursive)
    : _recursive(recursive) {
  _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (_fd < 0) {
    throw std::filesystem::filesystem_error("inotify_init1 failed", folder,
                                            std::error_code(errno, std::generic_category()));
  }
  // The destructor does not run when a constructor throws, so the descriptor has to be closed
  // here.
  try {
    add(folder);
    if (recursive) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(
               folder, std::filesystem::directory_options::skip_permission_denied)) {
        // is_directory() follows symbolic links, hence the second test, which keeps linked folders
        // out.
        if (entry.is_directory() && !entry.is_symlink()) add(entry.path());
      }
    }
  } catch (...) {
    ::close(_fd);
    throw;
  }
}

DirectoryWatcher::~DirectoryWatcher() {
  if (_fd >= 0) ::close(_fd);
}

void DirectoryWatcher::add(const std::filesystem::path& folder) {
  int wd = inotify_add_watch(_fd, folder.c_str(), kMask);
  if (wd >= 0) {
    _folders[wd] = folder;
    return;
  }
  // errno is saved first because building the message opens a file and may overwrite it.
  int error = errno;
  std::string what = error == ENOSPC ? fmt::format(
                                           "the system's limit of inotify watches is reached "
                                           "(fs.inotify.max_user_watches = {})",
                                           watchLimitText())
                                     : "inotify_add_watch failed";
  throw std::filesystem::filesystem_error(what, folder,
                                          std::error_code(error, std::generic_category()));
}

void DirectoryWatcher::poll(const std::function<void(const DirectoryChange&)>& changed,
                            const std::function<void(const std::exception&)>& failed) {
  alignas(inotify_event) char buffer[16384];
  while (true) {
    auto length = ::read(_fd, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue makes read() return -1 and ends the loop.
    if (length <= 0) return;
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Records vary in length: a 16-byte header, then len bytes of padded name. Stepping forward
      // before any continue keeps the loop moving.
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_IGNORED) {
        _folders.erase(event->wd);
        continue;
      }
      auto folder = _folders.find(event->wd);
      // Events about the watched folder itself carry no name and are skipped.
      if (folder == _folders.end() || event->len == 0) continue;
      DirectoryChange change{changeKindOf(event->mask), folder->second / event->name,
                             (event->mask & IN_ISDIR) != 0};
      if (_recursive && change.isDirectory && change.kind == 1) {
        try {
          add(change.path);
        } catch (const std::exception& error) {
          failed(error);
        }
      }
      if (change.kind != 0) changed(change);
    }
  }
}

}  // namespace stenza::detail
