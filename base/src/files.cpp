/*
 * Replaces a file's content in one step and reads a file into memory under a size limit, reporting
 * failures as Result errors. A write goes to a temporary file beside the target, which gets its
 * mode, data and optional sync before a rename puts it in place; until then the target is
 * untouched. TempFile cleans up on each early return, so disarm must come only after the rename
 * has succeeded.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/uuid.h"

namespace base {

namespace fs = std::filesystem;

namespace {

tl::unexpected<Error> ioError(const std::string& what, const fs::path& path, int error) {
  return fail("io", fmt::format("{} {}: {}", what, path.string(), std::strerror(error)));
}

// Closes the descriptor and removes the temporary file unless disarmed.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : _fd(fd), _path(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (_fd >= 0) ::close(_fd);
    if (_armed) ::unlink(_path.c_str());
  }
  int fd() const { return _fd; }
  // Forgets the descriptor even when close fails, so the destructor cannot close a number that may
  // already belong to another file.
  int close() {
    int rc = ::close(_fd);
    _fd = -1;
    return rc;
  }
  void disarm() { _armed = false; }

 private:
  int _fd;
  fs::path _path;
  bool _armed = true;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data, say 4096 of 10000 bytes; the loop then goes on with
    // the remaining 5904.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void syncFolder(const fs::path& folder) {
  // A bare file name such as "a.txt" has an empty parent path, which means the current directory.
  // A failure is ignored here, because the new file is already in place.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> writeFileAtomic(const fs::path& path, std::string_view data,
                             const AtomicWriteOptions& options) {
  fs::path folder = path.parent_path();
  if (options.createParents && !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("io", fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  }
  unsigned mode = 0644;
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  const bool regularTarget = exists && S_ISREG(old.st_mode);
  // lstat describes a link itself, so for a link stat refills `old` with the mode of the file it
  // points to. When nothing is there or the link dangles, both calls fail and 0644 less the umask
  // applies.
  bool keepOldMode = !options.mode && (regularTarget || ::stat(path.c_str(), &old) == 0);
  if (options.mode) mode = *options.mode;
  fs::path temp = path;
  // The temporary file shares the target's folder because rename works only within one file
  // system. The random part keeps concurrent writers apart, and O_EXCL refuses a name that is
  // taken.
  temp += "." + uuidV4().substr(0, 8) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return ioError("cannot create", temp, errno);
  TempFile file(fd, temp);
  // An explicit mode is exact, whatever the umask says.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return ioError("cannot chmod", temp, errno);
  if (keepOldMode && ::fchmod(fd, old.st_mode & 07777) != 0)
    return ioError("cannot chmod", temp, errno);
  if (!writeAll(fd, data)) return ioError("cannot write", temp, errno);
  if (options.sync && ::fsync(fd) != 0) return ioError("cannot sync", temp, errno);
  // Closed before the rename because some file systems report write errors only at close, and the
  // target must still be intact then.
  if (file.close() != 0) return ioError("cannot close", temp, errno);
  if (options.TEST_beforeRename) options.TEST_beforeRename();
  // Renamed over, never exchanged, even unsynced: on ext4 (auto_da_alloc)
  // and btrfs a rename that replaces a file writes the new data out before
  // the rename is committed, so a power loss leaves the old text or the new
  // one. An exchange skips that and could leave an empty file.
  if (::rename(temp.c_str(), path.c_str()) != 0) return ioError("cannot rename onto", path, errno);
  file.disarm();
  if (options.sync) syncFolder(folder);
  return {};
}

Result<std::string> readFile(const fs::path& path, std::uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail("not_found", fmt::format("{}: no such file", path.string()));
    return ioError("cannot open", path, errno);
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      int error = errno;
      ::close(fd);
      return ioError("cannot read", path, error);
    }
    if (n == 0) break;
    // Counts the bytes really read instead of asking for the size beforehand, so a file that grows
    // meanwhile is bounded too. With a limit of 10, a file of 10 bytes passes and one of 11 fails.
    if (out.size() + static_cast<std::uint64_t>(n) > maxBytes) {
      ::close(fd);
      return fail("too_large", fmt::format("{} is larger than {} bytes", path.string(), maxBytes));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace base
