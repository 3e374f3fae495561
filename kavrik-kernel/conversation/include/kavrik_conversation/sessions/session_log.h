#pragma once
// The plain-text log of a named session, <name>.log in the sessions folder:
// the turn loop's trace lines, its errors, and every warning the program
// logged while the log was open, each line "<local time> <text>". People
// and the application's chat panel read it afterwards.
//
// A SessionLog is shared by whoever opened it and the event-sink wrappers
// that write to it; the file closes when the last holder lets go. The
// SessionLogRegistry (one per process, owned by main) knows every open log
// without keeping any open, so that warnings can be copied into all of them.
//
// Threading: safe for concurrent use. Each log has its own mutex, which
// keeps the lines of one write together; the registry's mutex is always
// taken before a log's, never the other way round, and nothing here logs
// while holding either.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <base/clock.h>
#include <base/log_sink.h>
#include <base/thread_annotations.h>
#include <spdlog/common.h>

namespace kavrik {

class SessionLog {
 public:
  // Takes ownership of the open file descriptor (append mode).
  SessionLog(std::filesystem::path path, int fd, const base::Clock& clock);
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;
  ~SessionLog();

  const std::filesystem::path& path() const { return path_; }

  // Appends each non-blank line of the text ("\r\n" or "\n" ends a line)
  // with one time stamp for the whole call. Write failures are dropped.
  void write(std::string_view text);

 private:
  const std::filesystem::path path_;
  const base::Clock& clock_;
  std::mutex mutex_;
  // Guarded by mutex_
  int fd_ GUARDED_BY(mutex_);
};

class SessionLogRegistry {
 public:
  // The clock stamps the lines of every log opened through the registry;
  // it must outlive them.
  explicit SessionLogRegistry(const base::Clock& clock) : clock_(clock) {}

  const base::Clock& clock() const { return clock_; }

  // Forgets closed logs and remembers this one.
  void add(const std::shared_ptr<SessionLog>& log);

  // Calls `visit` for every log still open, under the registry's lock.
  void for_each_open(const std::function<void(SessionLog&)>& visit);

  // From the first call until the registry ends, every warning and error
  // the program logs is copied into the open logs
  // (forward_warning_to_session_logs, installed once however often this
  // is called). Sessions call it when they open their log.
  void forward_warnings();

 private:
  const base::Clock& clock_;
  std::mutex mutex_;
  // Guarded by mutex_
  std::vector<std::weak_ptr<SessionLog>> logs_ GUARDED_BY(mutex_);
  std::once_flag forwarding_once_;
  // Last: removed before the rest of the registry goes.
  std::unique_ptr<base::LogSinkRegistration> forwarding_;
};

// Opens <folder>/<name>.log for appending and registers it. Null when
// `setting` (AGENT_SESSION_LOG) switches the log off, the name is not a
// single file name, or the file cannot be opened (a warning names it).
std::shared_ptr<SessionLog> open_session_log(SessionLogRegistry& registry,
                                             const std::filesystem::path& folder,
                                             std::string_view name,
                                             std::optional<std::string_view> setting);

void write_session_log(SessionLog& log, std::string_view text);

// The turn events that belong in the log: a trace line unchanged, an error
// as "[error] <text>".
void log_trace_line(SessionLog& log, std::string_view line);
void log_error_event(SessionLog& log, std::string_view error_text);

// The sink that copies warnings and errors into every open session log as
// "[warn] <LEVEL> <logger>: <message>". Install it with
// base::LogSinkRegistration; the registry must outlive it.
spdlog::sink_ptr forward_warning_to_session_logs(SessionLogRegistry& registry);

}  // namespace kavrik
