/*
 * Finds programs on PATH, reads text files and appends to logs. Reading passes the raw bytes
 * through the BOM-aware decoder and reports only I/O errors. Appending is best effort: a folder or
 * file that can't be opened or written is passed over in silence, so callers can't tell whether a
 * line was stored.
 */
#include "kavrik_conversation/text/path_helpers.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavrik_conversation/text/decode.h"
#include "kavrik_conversation/text/file_reading.h"

namespace kavrik {
namespace {

bool is_regular_path(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A write may take only part of the data, so the rest is offered again until none is left; an
// interrupted call is retried.
bool write_all_to(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool find_on_path(std::string_view program, const EnvLookup& env) {
  const std::optional<std::string> search_path = env("PATH");
  if (!search_path) return false;
  std::string_view rest = *search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // On the last entry colon is npos and substr takes all that remains. For "/bin::/opt" the
    // folders are "/bin", an empty one that is skipped, and "/opt".
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate(folder);
      candidate += '/';
      candidate += program;
      if (is_regular_path(candidate)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

tl::expected<std::string, FileReadError> read_text_file(const std::filesystem::path& path) {
  auto bytes = detail::read_file_bytes(path);
  if (!bytes) return tl::unexpected(FileReadError{path, bytes.error()});
  return decode_text_with_bom(*bytes);
}

void append_to_file(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)write_all_to(fd, text);
  ::close(fd);
}

void append_decision_line(const std::filesystem::path& folder, std::string_view session,
                          const base::Json& record) {
  // The session name becomes a file name inside the folder; a name that
  // would climb out of it (or is no name at all) gets no log.
  if (session.empty() || session == "." || session == ".." ||
      session.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  const std::filesystem::path file = folder / (std::string(session) + ".decisions.jsonl");
  // With the replace handler, invalid UTF-8 in the record is substituted; the default handler
  // would throw. An indent of -1 keeps the record on one line, as the format needs.
  append_to_file(file, record.dump(-1, ' ', false, base::Json::error_handler_t::replace) + "\n");
}

}  // namespace kavrik
