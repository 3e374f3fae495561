/*
 * Keeps a plain text log per session and copies logged warnings and errors into the open ones.
 * open_session_log creates a SessionLog and adds it to the registry, which holds only weak
 * references, so a log closes when its last outside owner lets go. A sink installed once by
 * forward_warnings formats each warning and writes it to every log still alive.
 */
#include "kavrik_conversation/sessions/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "kavrik_conversation/config/run_switches.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "sessions/session_paths.h"

namespace kavrik {
namespace {

// write may accept only part of the text or be interrupted by a signal, so the loop goes on with
// the rest until nothing is left or a real error occurs.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The registry is held by reference and must outlive the sink. base_sink holds its mutex around
// sink_it_, so messages arrive here one at a time.
class WarningForwarder final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WarningForwarder(SessionLogRegistry& registry) : registry_(registry) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    // `off` ranks above every real level in spdlog, so a lower bound alone would let it through.
    if (message.level < spdlog::level::warn || message.level == spdlog::level::off) return;
    const std::string text =
        fmt::format("[warn] {} {}: {}", message.level == spdlog::level::warn ? "WARN" : "ERROR",
                    std::string_view(message.logger_name.data(), message.logger_name.size()),
                    std::string_view(message.payload.data(), message.payload.size()));
    registry_.for_each_open([&text](SessionLog& log) { log.write(text); });
  }
  void flush_() override {}

 private:
  SessionLogRegistry& registry_;
};

}  // namespace

// Takes ownership of `fd`, which must be open; the destructor closes it.
SessionLog::SessionLog(std::filesystem::path path, int fd, const base::Clock& clock)
    : path_(std::move(path)), clock_(clock), fd_(fd) {}

SessionLog::~SessionLog() { ::close(fd_); }

// Splits the text so that each non-blank line gets its own stamp, read once per call. "a\r\n\nb"
// gives two entries, "a" and "b", with the same time. The lock keeps the lines of one call
// together among threads sharing this log.
void SessionLog::write(std::string_view text) {
  const std::lock_guard lock(mutex_);
  const std::string stamp = base::formatLocal(clock_.now(), "%Y-%m-%d %H:%M:%S");
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    write_all(fd_, stamp + " " + std::string(line) + "\n");
  }
}

void SessionLogRegistry::add(const std::shared_ptr<SessionLog>& log) {
  // Expired entries are dropped here as well as on each visit, so the list does not grow with
  // sessions that have already closed.
  const std::lock_guard lock(mutex_);
  std::erase_if(logs_, [](const std::weak_ptr<SessionLog>& entry) { return entry.expired(); });
  logs_.push_back(log);
}

void SessionLogRegistry::for_each_open(const std::function<void(SessionLog&)>& visit) {
  const std::lock_guard lock(mutex_);
  std::erase_if(logs_, [](const std::weak_ptr<SessionLog>& entry) { return entry.expired(); });
  for (const std::weak_ptr<SessionLog>& entry : logs_) {
    // The temporary shared owner keeps the log and its descriptor alive during the visit, even if
    // the last outside owner lets go meanwhile. The visitor runs with the registry's mutex held,
    // so it should be short.
    if (const std::shared_ptr<SessionLog> log = entry.lock()) visit(*log);
  }
}

void SessionLogRegistry::forward_warnings() {
  // A second registration would write every warning twice into each log, so repeated calls do
  // nothing.
  std::call_once(forwarding_once_, [this] {
    forwarding_ =
        std::make_unique<base::LogSinkRegistration>(forward_warning_to_session_logs(*this));
  });
}

// Returns null when the setting switches logging off, the name is refused or the file cannot be
// opened. Callers must keep the returned pointer, because the registry does not keep the log open.
std::shared_ptr<SessionLog> open_session_log(SessionLogRegistry& registry,
                                             const std::filesystem::path& folder,
                                             std::string_view name,
                                             std::optional<std::string_view> setting) {
  if (parse_switch_setting("AGENT_SESSION_LOG", setting) == SwitchSetting::off) return nullptr;
  if (!detail::check_session_name(name)) return nullptr;
  const std::filesystem::path path = detail::session_file(folder, name, ".log");
  std::error_code error;
  // The error is not examined because a folder that could not be made shows up as a failed open
  // just below.
  std::filesystem::create_directories(folder, error);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    detail::session_warning("session log {}: {}", path.string(), std::strerror(errno));
    return nullptr;
  }
  auto log = std::make_shared<SessionLog>(path, fd, registry.clock());
  registry.add(log);
  return log;
}

void write_session_log(SessionLog& log, std::string_view text) { log.write(text); }

void log_trace_line(SessionLog& log, std::string_view line) { log.write(line); }

void log_error_event(SessionLog& log, std::string_view error_text) {
  log.write("[error] " + std::string(error_text));
}

spdlog::sink_ptr forward_warning_to_session_logs(SessionLogRegistry& registry) {
  auto sink = std::make_shared<WarningForwarder>(registry);
  sink->set_level(spdlog::level::warn);
  return sink;
}

}  // namespace kavrik
