/*
 * Reads a whole file into memory in 64 KiB chunks, retrying interrupted reads and returning the
 * system error if opening or reading fails.
 */
#include "kavrik_conversation/text/file_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kavrik::detail {

tl::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // Taken before the close, which may overwrite errno.
      std::error_code error(errno, std::generic_category());
      ::close(fd);
      return tl::unexpected(error);
    }
    if (n == 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kavrik::detail
