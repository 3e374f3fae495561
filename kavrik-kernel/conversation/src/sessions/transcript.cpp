// The append-only transcript of a session.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <base/files.h>

#include "kavrik_conversation/sessions/session_files.h"
#include "sessions/session_paths.h"

namespace kavrik {
namespace detail {

bool check_session_name(std::string_view name) {
  if (is_valid_session_name(name)) return true;
  session_warning("session name \"{}\" is not a single file name; refused", name);
  return false;
}

// Only the "not_found" code is silent, since a session need not have every file. Files over
// kMaxSessionFileBytes also end as nullopt.
std::optional<std::string> read_session_text(const std::filesystem::path& path) {
  auto text = base::readFile(path, kMaxSessionFileBytes);
  if (text) return std::move(*text);
  if (text.error().code != "not_found") session_warning("{}", text.error().message);
  return std::nullopt;
}

}  // namespace detail

namespace {

// Lines of the file; a final line feed does not begin a further line. 0 when
// the file is missing or unreadable.
std::size_t count_lines(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  std::array<char, 1 << 16> buffer{};
  std::size_t lines = 0;
  // Starting with a line feed makes an empty file count as 0 lines, because no unfinished line is
  // added at the end.
  char last = '\n';
  // The last read usually fills only part of the buffer and sets the stream's fail state, so
  // gcount must be checked too or that final block would be lost.
  while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
    const auto read = static_cast<std::size_t>(file.gcount());
    lines += static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() + read, '\n'));
    last = buffer[read - 1];
  }
  // For "a\nb" one line feed is counted and the last byte is 'b', giving 2 lines; "a\nb\n" also
  // gives 2.
  return last == '\n' ? lines : lines + 1;
}

// Accepts only non-negative integers. Negative, fractional and non-numeric values count as absent,
// which keeps a negative number from turning into a huge size.
std::optional<std::size_t> meta_count(const base::Json& meta, const char* key) {
  const auto value = meta.find(key);
  if (value == meta.end() || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::size_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::size_t>(number);
}

// Works out the index of the first message not yet in the transcript, for a cursor that has not
// seen this session. The stored position is capped by the lines really present: 12 stored with 10
// lines gives 10.
std::size_t transcript_start(const std::filesystem::path& folder, std::string_view name,
                             std::size_t count) {
  const std::size_t lines = count_lines(detail::session_file(folder, name, ".transcript.jsonl"));
  const base::Json meta = read_session_meta(folder, name);
  if (const auto next = meta_count(meta, "transcript_next")) return std::min(lines, *next);
  // Without a stored position, `msgs` is used only when exactly one message was added since that
  // save. With msgs 6, 7 messages now and 9 lines, the start is 6, so the new message is written;
  // going by the lines alone would skip it.
  if (const auto msgs = meta_count(meta, "msgs"); msgs && count == *msgs + 1) {
    return std::min(lines, *msgs);
  }
  return lines;
}

// An open transcript in append mode; every line goes out in one write, so
// lines of two writers never interleave.
class TranscriptFile {
 public:
  explicit TranscriptFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) {
      detail::session_warning("transcript {}: {}", path.string(), std::strerror(errno));
    }
  }
  // A copy would close the same descriptor a second time, so copying is ruled out.
  TranscriptFile(const TranscriptFile&) = delete;
  TranscriptFile& operator=(const TranscriptFile&) = delete;
  ~TranscriptFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool is_open() const { return fd_ >= 0; }

  // The message without its images, as one compact line.
  bool append(const Message& message) {
    // Images are cleared on a copy, so the caller's message keeps them.
    Message copy = message;
    copy.images.clear();
    const std::string line = base::dumpCompact(message_to_json(copy)) + "\n";
    std::size_t done = 0;
    // Continues after a short write or a signal. False means that the line may be missing or
    // incomplete.
    while (done < line.size()) {
      const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

namespace detail {

// `cursor.next` is the index of the first message not yet handled. With next 4 and 6 messages,
// messages 4 and 5 are appended and 6 is returned. Afterwards the cursor matches the current
// length, even when the list has become shorter.
std::optional<std::size_t> append_transcript_lines(TranscriptCursor& cursor,
                                                   const std::filesystem::path& folder,
                                                   const std::string& name,
                                                   const std::vector<Message>& messages) {
  const std::size_t count = messages.size();
  // The files are consulted only when the cursor moves to another session; later calls rely on the
  // position kept in memory.
  if (cursor.name != name) {
    cursor.name = name;
    cursor.next = transcript_start(folder, name, count);
  }
  const std::size_t next = cursor.next;
  const std::filesystem::path path = session_file(folder, name, ".transcript.jsonl");
  std::error_code error;
  if (count > next) {
    std::filesystem::create_directories(folder, error);
    TranscriptFile file(path);
    for (std::size_t i = next; file.is_open() && i < count; ++i) file.append(messages[i]);
    cursor.next = count;
    return count;
  }
  // Reached only when the list has not grown past the cursor, so the index alone would write
  // nothing. A pending reset makes the message at index 1 go out once, and the flag is cleared
  // whether or not that write succeeds.
  if (count >= 2 && cursor.reset_pending) {
    std::filesystem::create_directories(folder, error);
    TranscriptFile file(path);
    const bool written = file.is_open() && file.append(messages[1]);
    cursor.reset_pending = false;
    cursor.next = count;
    // An unchanged count with nothing written needs no metadata update, which nullopt tells the
    // caller.
    if (count != next || written) return count;
    return std::nullopt;
  }
  cursor.reset_pending = false;
  cursor.next = count;
  if (count != next) return count;
  return std::nullopt;
}

}  // namespace detail

void append_session_transcript(TranscriptCursor& cursor, const std::filesystem::path& folder,
                               const std::optional<std::string>& name,
                               const std::vector<Message>& messages) {
  if (!name || !detail::check_session_name(*name)) return;
  // The transcript's lines are not synced to disk, so neither is their
  // count: after a power loss the smaller of the two is taken.
  if (const auto next = detail::append_transcript_lines(cursor, folder, *name, messages)) {
    detail::merge_session_meta(folder, *name, base::Json{{"transcript_next", *next}},
                               detail::MetaSync::Unsynced);
  }
}

}  // namespace kavrik
