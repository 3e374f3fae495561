/*
 * Reads, replaces and appends to files through POSIX descriptors, and turns a failed call into a
 * KernelError holding the path and the system error. Reading gathers the bytes whole before
 * decoding them. The two writing methods share write_with_flags and differ in the open flag;
 * write_text also creates the parent folders first.
 */
#include "kavrik_tools/tool_base/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kavrik_conversation/text/decode.h"

namespace kavrik {
namespace {

KernelError io_failure(const std::filesystem::path& path, int error) {
  return KernelError::io(path.string(), std::error_code(error, std::generic_category()));
}

// Writes every byte of text to the descriptor; false with errno set on failure.
bool write_all_bytes(int fd, std::string_view text) {
  // write may take fewer bytes than offered, so the view shrinks by what was taken: if 4 of 10
  // bytes go out, the next round offers the last 6.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

tl::expected<void, KernelError> write_with_flags(const std::filesystem::path& path,
                                                 std::string_view text, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return tl::unexpected(io_failure(path, errno));
  }
  const bool written = write_all_bytes(fd, text);
  // Saved at once, because close may overwrite errno. The value has a meaning only when written is
  // false.
  const int write_error = errno;
  if (::close(fd) != 0 && written) {
    return tl::unexpected(io_failure(path, errno));
  }
  if (!written) {
    return tl::unexpected(io_failure(path, write_error));
  }
  return {};
}

}  // namespace

tl::expected<std::string, KernelError> LocalFiles::read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(io_failure(path, errno));
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return tl::unexpected(io_failure(path, error));
    }
    if (got == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Decoding waits for the last byte, since a character may be split between two 65536-byte reads.
  return decode_text_with_bom(bytes);
}

tl::expected<void, KernelError> LocalFiles::write_text(const std::filesystem::path& path,
                                                       std::string_view text) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
      return tl::unexpected(KernelError::io(parent.string(), error));
    }
  }
  return write_with_flags(path, text, O_TRUNC);
}

tl::expected<void, KernelError> LocalFiles::append_text(const std::filesystem::path& path,
                                                        std::string_view text) {
  // Unlike write_text, this needs the parent folder to exist already; a missing file is still
  // created.
  return write_with_flags(path, text, O_APPEND);
}

}  // namespace kavrik
