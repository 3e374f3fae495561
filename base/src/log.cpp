/*
 * Sends the loggers made by logger() into one shared sink that fans out, so outputs come and go
 * without touching the loggers. LogSession adds standard error, LogSinkRegistration a given sink
 * and LogCapture a recorder in memory; each is detached by its destructor. Levels come from one
 * stored filter, which is applied to registered loggers at once and read again whenever a new
 * logger is created.
 */
#include "base/log.h"
#include "base/log_sink.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace base {

namespace {

// The one fan-out sink every named logger writes to. Sessions and captures
// add and remove their sinks here.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sharedSink() {
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

struct FilterState {
  std::mutex mutex;
  LogFilter filter;  // Guarded by mutex
};

FilterState& filterState() {
  static FilterState state;
  return state;
}

void applyFilter(const LogFilter& filter) {
  {
    // Stored before the loop below, because apply_all reaches only registered loggers; one created
    // afterwards takes its level from the stored filter.
    std::lock_guard lock(filterState().mutex);
    filterState().filter = filter;
  }
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& log) {
    log->set_level(filter.levelFor(log->name()));
  });
}

std::optional<spdlog::level::level_enum> levelNamed(std::string_view word) {
  auto level = spdlog::level::from_str(std::string(word));
  // The library answers off for a word it does not know. Accepting that only for "off" itself
  // keeps a misspelled level from silencing the log.
  if (level == spdlog::level::off && word != "off") return std::nullopt;
  return level;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, sharedSink());
  {
    std::lock_guard lock(filterState().mutex);
    // Set before registration, so other threads never find the logger at a level the filter did
    // not choose.
    created->set_level(filterState().filter.levelFor(name));
  }
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered the same name first.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return created;
}

spdlog::level::level_enum LogFilter::levelFor(std::string_view name) const {
  std::size_t best = 0;
  auto level = defaultLevel;
  for (const auto& [prefix, prefixLevel] : perLogger) {
    // A prefix must end at a name boundary: "base" matches "base", "base.sqlite" and "base:x", but
    // not "basement".
    bool matches =
        name == prefix || (name.substr(0, prefix.size()) == prefix && name.size() > prefix.size() &&
                           (name[prefix.size()] == '.' || name[prefix.size()] == ':'));
    // The longest prefix wins in whatever order the entries stand: given base=info and
    // base.sqlite=debug, the logger base.sqlite gets debug. For equal prefixes the later entry
    // wins.
    if (matches && prefix.size() >= best) {
      best = prefix.size();
      level = prefixLevel;
    }
  }
  return level;
}

LogFilter LogFilter::parse(std::string_view text) {
  LogFilter filter;
  // "warn,base=debug" makes warn the default and adds one entry for base. Items with an unknown
  // level are skipped, so parsing cannot fail, and a later bare level replaces an earlier one.
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = levelNamed(item)) filter.defaultLevel = *level;
      continue;
    }
    if (auto level = levelNamed(item.substr(equals + 1)))
      filter.perLogger.emplace_back(std::string(item.substr(0, equals)), *level);
  }
  return filter;
}

LogSessionOptions LogSession::optionsFromEnv(const char* filterVariable) {
  LogSessionOptions options;
  if (const char* filter = std::getenv(filterVariable)) options.filter = filter;
  const char* noColor = std::getenv("NO_COLOR");
  // NO_COLOR turns color off only when it is set and not empty.
  options.color = !(noColor && *noColor);
  return options;
}

LogSession::LogSession(const LogSessionOptions& options) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      options.color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  _sink = sink;
  // Applied before the sink is attached, so the sink does not receive messages let through by the
  // previous levels.
  applyFilter(LogFilter::parse(options.filter));
  sharedSink()->add_sink(_sink);
}

// Only the sink goes; the levels set by the session stay in force.
LogSession::~LogSession() { sharedSink()->remove_sink(_sink); }

LogSinkRegistration::LogSinkRegistration(spdlog::sink_ptr sink) : _sink(std::move(sink)) {
  sharedSink()->add_sink(_sink);
}

LogSinkRegistration::~LogSinkRegistration() { sharedSink()->remove_sink(_sink); }

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Entry> entries;  // Guarded by the base sink's mutex

  std::vector<Entry> copy() {
    // The base sink holds this same mutex while it calls sink_it_, so the copy is consistent even
    // while other threads log.
    std::lock_guard lock(mutex_);
    return entries;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    // The message only points at text owned by the logging call, so name and payload are copied to
    // outlive it.
    entries.push_back(Entry{std::string(message.logger_name.begin(), message.logger_name.end()),
                            message.level,
                            std::string(message.payload.begin(), message.payload.end())});
  }
  void flush_() override {}
};

LogCapture::LogCapture() : _sink(std::make_shared<Sink>()) {
  // Captures see everything down to trace, whatever the session filter says.
  applyFilter(LogFilter{spdlog::level::trace, {}});
  sharedSink()->add_sink(_sink);
}

LogCapture::~LogCapture() {
  sharedSink()->remove_sink(_sink);
  applyFilter(LogFilter{});
}

std::vector<LogCapture::Entry> LogCapture::entries() const { return _sink->copy(); }

bool LogCapture::contains(std::string_view loggerName, std::string_view text) const {
  // Searches one snapshot, so messages logged meanwhile are not seen. The logger name must match
  // exactly, while the text may stand anywhere in the message.
  auto all = entries();
  return std::any_of(all.begin(), all.end(), [&](const Entry& entry) {
    return entry.logger == loggerName && entry.message.find(text) != std::string::npos;
  });
}

}  // namespace base
