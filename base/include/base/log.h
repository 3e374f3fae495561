#pragma once
// Logging facade over spdlog. Every logger is named ("chronikel.SnapshotManager",
// "kavrik.agent") and writes to one shared fan-out sink. A program installs its
// stderr sink once in main() through LogSession; tests install a LogCapture.
// Libraries only call logger(name) and never configure sinks or read the
// environment themselves.
//
// Threading: safe for concurrent use.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace base {

// The named logger, created on first use, writing to the shared sinks.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

struct LogSessionOptions {
  // A filter such as "info", "warn,kavrik.agent=debug" (default level first,
  // then name=level pairs), usually from an environment variable. Empty: info.
  std::string filter;
  bool color = true;  // false when NO_COLOR is set
};

// Parses "level[,name=level...]"; unknown words are ignored.
struct LogFilter {
  spdlog::level::level_enum defaultLevel = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> perLogger;
  spdlog::level::level_enum levelFor(std::string_view name) const;
  static LogFilter parse(std::string_view text);
};

// Installs a stderr sink for the life of the program; removes it when gone.
class LogSession {
 public:
  explicit LogSession(const LogSessionOptions& options);
  // Reads the filter from the named environment variable and colour from NO_COLOR.
  static LogSessionOptions optionsFromEnv(const char* filterVariable);
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;
  ~LogSession();

 private:
  spdlog::sink_ptr _sink;
};

// Collects every log line while alive (tests).
class LogCapture {
 public:
  struct Entry {
    std::string logger;
    spdlog::level::level_enum level;
    std::string message;
  };
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();
  std::vector<Entry> entries() const;
  // True when some line of that logger contains the text.
  bool contains(std::string_view loggerName, std::string_view text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> _sink;
};

}  // namespace base
