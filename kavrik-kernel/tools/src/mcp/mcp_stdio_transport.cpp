/*
 * Exchanges MCP messages with a child process, one JSON text per line over its stdin and stdout.
 * send writes a whole line, while receive fills a buffer from the pipe, splits it into lines and
 * gives the sink one message per call. Both pipes are non-blocking, so waiting happens in poll,
 * where the deadline bounds it. Closing ends the process, and the destructor closes too.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "kavrik_conversation/process/child_process.h"
#include "mcp/mcp_transport.h"

namespace kavrik::detail {
namespace {

using std::chrono::steady_clock;

// Keys of kavrik's own that a server never sees unless its entry sets them.
constexpr const char* kMcpHiddenKeys[] = {"KAVRIK_API_KEY", "KAVRIK_CLOUD_API_KEY"};

// Rounds up so that a remaining 0.3 ms becomes 1 and not 0, which would make poll return at once
// and spin. The lower bound matters because poll takes a negative timeout as endless; the upper
// one, an hour, keeps the value within int, and callers loop if more time is left.
int millis_until(McpDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
}

void set_fd_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

McpFailure closed_failure() { return McpFailure{McpFailure::Kind::Error, "Transport closed"}; }

// The program to start: a bare name is looked up on the entry's own PATH when
// its env sets one (our PATH is posix_spawnp's own search).
std::string program_for(const ServerConfig& entry) {
  // The entry must have a command; connect checks this before opening the transport.
  const std::string& command = *entry.command;
  auto path = entry.env.find("PATH");
  if (command.find('/') != std::string::npos || path == entry.env.end()) return command;
  std::map<std::string, std::string> only_path{{"PATH", path->second}};
  auto found = find_program_file(command, fixed_env(only_path));
  // If the lookup finds nothing executable, the bare name is returned and the spawn decides.
  if (found && ::access(found->c_str(), X_OK) == 0) return found->string();
  return command;
}

class StdioMcpTransport final : public McpTransport {
 public:
  StdioMcpTransport(ChildProcess child, std::size_t max_line_bytes)
      : child_(std::move(child)), max_line_bytes_(max_line_bytes) {
    // read_available reads until the pipe is empty; on a blocking descriptor its last read would
    // hang past the deadline.
    set_fd_nonblocking(child_.stdin_pipe().get());
    set_fd_nonblocking(child_.stdout_pipe().get());
  }
  ~StdioMcpTransport() override { close(steady_clock::now()); }

  tl::expected<void, McpFailure> send(const base::Json& message, McpDeadline deadline,
                                      const McpMessageSink&) override {
    std::string line = message.dump();
    line.push_back('\n');
    // A pipe may accept only part of a line: if 65536 of 100000 bytes go through, the next write
    // starts at offset 65536.
    std::size_t written = 0;
    while (written < line.size()) {
      if (!child_.stdin_pipe().valid()) return tl::unexpected(closed_failure());
      const ssize_t n =
          ::write(child_.stdin_pipe().get(), line.data() + written, line.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The server has gone (or closed its input).
      if (n < 0 && errno == EPIPE) return tl::unexpected(closed_failure());
      if (n < 0 && errno != EAGAIN) {
        return tl::unexpected(McpFailure{
            McpFailure::Kind::Error,
            fmt::format("Transport send error: {}", std::generic_category().message(errno))});
      }
      // Reached when the pipe is full. The deadline is checked only after an attempt, so a line
      // that fits at once is sent even with no time left.
      if (steady_clock::now() >= deadline) return tl::unexpected(McpFailure::expired());
      pollfd waiting{child_.stdin_pipe().get(), POLLOUT, 0};
      ::poll(&waiting, 1, millis_until(deadline));
    }
    return {};
  }

  tl::expected<void, McpFailure> receive(McpDeadline deadline,
                                         const McpMessageSink& sink) override {
    while (true) {
      // Buffered messages come before the checks for an overlong line, end of output and the
      // deadline, so what the server wrote before exiting is still delivered.
      if (auto message = next_buffered_message()) {
        sink(std::move(*message));
        return {};
      }
      if (too_long_) {
        return tl::unexpected(
            McpFailure{McpFailure::Kind::Error,
                       fmt::format("connection closed: the server sent a line longer than {} bytes",
                                   max_line_bytes_)});
      }
      if (eof_ || !child_.stdout_pipe().valid()) return tl::unexpected(closed_failure());
      if (steady_clock::now() >= deadline) return tl::unexpected(McpFailure::expired());
      pollfd waiting{child_.stdout_pipe().get(), POLLIN, 0};
      const int ready = ::poll(&waiting, 1, millis_until(deadline));
      // A timeout or an interrupted poll goes back to the deadline check above.
      if (ready <= 0) continue;
      read_available();
    }
  }

  // The deadline is not used, as the process is killed without a grace period. The flag makes the
  // destructor's call harmless after an explicit close.
  void close(McpDeadline) override {
    if (closed_) return;
    closed_ = true;
    child_.stdin_pipe().reset();
    child_.stdout_pipe().reset();
    // The server and everything it started go at once: nothing of a finished
    // operation may keep running.
    child_.kill_and_wait();
  }

 private:
  void read_available() {
    char chunk[64 * 1024];
    while (true) {
      const ssize_t n = ::read(child_.stdout_pipe().get(), chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        if (buffer_.find('\n', scanned_) == std::string::npos && buffer_.size() > max_line_bytes_) {
          too_long_ = true;
          return;
        }
        continue;
      }
      // Zero bytes means the server closed its output. An empty pipe gives -1 instead, which ends
      // the loop without setting the flag.
      if (n == 0) eof_ = true;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  // The next complete line that reads as a JSON message; other lines (blank
  // ones, stray text a server prints) are skipped.
  std::optional<base::Json> next_buffered_message() {
    while (true) {
      const std::size_t end = buffer_.find('\n', scanned_);
      if (end == std::string::npos) {
        scanned_ = buffer_.size();
        // Once output has ended, no newline can follow, so the remaining text is tried as a last
        // line.
        if (eof_ && !buffer_.empty()) {
          std::string last = std::move(buffer_);
          buffer_.clear();
          scanned_ = 0;
          if (auto message = parse_line(last)) return message;
        }
        return std::nullopt;
      }
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // The text after the removed line has not been searched yet, so the search starts over from
      // its beginning.
      scanned_ = 0;
      if (auto message = parse_line(line)) return message;
    }
  }

  // Trailing carriage returns and spaces are cut, so CRLF line ends work. Valid JSON that is
  // neither object nor array, such as 42, is skipped like text that does not parse.
  static std::optional<base::Json> parse_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    try {
      base::Json message = base::parseJson(line);
      if (message.is_object() || message.is_array()) return message;
    } catch (const base::JsonError&) {
    }
    return std::nullopt;
  }

  ChildProcess child_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  // Length of the buffer's start known to hold no newline. With 4000 bytes searched in vain, the
  // next search begins at 4000, so a long line arriving in pieces is not rescanned.
  std::size_t scanned_ = 0;
  bool eof_ = false;
  // Never cleared, so once the buffered messages are used up each further receive fails.
  bool too_long_ = false;
  bool closed_ = false;
};

}  // namespace

tl::expected<std::unique_ptr<McpTransport>, std::string> open_stdio_transport(
    const ServerConfig& entry, std::size_t max_line_bytes) {
  SpawnSpec spec;
  spec.program = program_for(entry);
  spec.args = entry.args;
  for (const char* key : kMcpHiddenKeys) spec.env_remove.emplace_back(key);
  for (const auto& [name, value] : entry.env) spec.env_set.emplace_back(name, value);
  spec.stdin_mode = StdinMode::Pipe;
  spec.stdout_mode = OutputMode::Pipe;
  // The server's stderr is discarded, since nothing here would read it.
  spec.stderr_mode = OutputMode::Null;
  spec.new_process_group = true;
  auto child = ChildProcess::spawn(spec);
  if (!child)
    return tl::unexpected(fmt::format("spawn {}: {}", *entry.command, child.error().message()));
  return std::make_unique<StdioMcpTransport>(std::move(*child), max_line_bytes);
}

}  // namespace kavrik::detail
