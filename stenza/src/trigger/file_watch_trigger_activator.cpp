/*
 * Starts a workflow when something changes in a watched folder. activate() checks the config, asks
 * the policy and stores a Watch under a key made of workflow and node id. One repeating timer on
 * the run loop drives pollAll(), which drains each watcher, filters the changes and starts a run
 * at once or after a debounce delay. Timers hold the key rather than the Watch, and look it up
 * again when they run, because the trigger may have been deactivated in between.
 */
#include "stenza/file_watch_trigger_activator.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "stenza/builtin_node_rules.h"
#include "stenza/glob.h"
#include "stenza/time_text.h"
#include "stenza/value_text.h"
#include "trigger/directory_watcher.h"
#include "trigger/trigger_support.h"

namespace stenza {
namespace {

namespace fs = std::filesystem;

struct EventName {
  std::string_view name;
  int bit;
};

// The bits have to equal the values of DirectoryChange::kind, since pollAll() tests a change's
// kind directly against the mask.
constexpr std::array<EventName, 4> kEvents = {
    {{"create", 1}, {"modify", 2}, {"delete", 4}, {"move", 8}}};

std::string_view nameOf(int bit) {
  for (const auto& event : kEvents) {
    if (event.bit == bit) return event.name;
  }
  return "";
}

// An absent "events" selects everything, 1 + 2 + 4 + 8 = 15, while ["create", "delete"] gives 5.
// An empty list is refused because such a trigger could not fire.
int eventMask(const base::Json& config) {
  auto events = config.find("events");
  if (events == config.end()) return 15;
  if (!events->is_array() || events->empty()) {
    throw TriggerConfigError("FILE_WATCH_TRIGGER \"events\" must be a non-empty list. Got: " +
                             valueText(*events));
  }
  int mask = 0;
  for (const auto& element : *events) {
    auto text = valueText(element);
    auto known = std::find_if(kEvents.begin(), kEvents.end(),
                              [&](const EventName& e) { return e.name == text; });
    if (known == kEvents.end()) {
      throw TriggerConfigError("FILE_WATCH_TRIGGER unknown event \"" + text +
                               "\". Allowed: [create, delete, modify, move].");
    }
    mask |= known->bit;
  }
  return mask;
}

// Fractions are cut off, so 250.9 gives 250. Values of other types, and floats too large to
// convert, give 0, which means no debounce.
std::int64_t debounceOf(const base::Json& config) {
  auto value = config.find("debounceMs");
  if (value == config.end()) return 0;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float() && std::isfinite(value->get<double>()) &&
      std::fabs(value->get<double>()) < 1e15) {
    return static_cast<std::int64_t>(value->get<double>());
  }
  return 0;
}

// canonical() follows symbolic links, so the policy sees the real folder. If it fails, the path is
// only made absolute and tidied as text.
std::string resolvedPath(const std::string& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (!error) return resolved.string();
  return fs::absolute(path).lexically_normal().string();
}

}  // namespace

std::string WatchPathRequest::toString() const {
  return "WatchPathRequest(" + path + " -> " + resolvedPath +
         ", recursive: " + (recursive ? "true" : "false") + ")";
}

// A Watch has to go through dispose() before it is destroyed, because the timers in pending belong
// to the run loop and would outlive it. pending is keyed by path and holds at most one timer for
// each.
struct FileWatchTriggerActivator::Watch {
  std::string workflowId;
  std::string triggerNodeId;
  int mask = 15;
  std::optional<Glob> glob;
  std::int64_t debounceMs = 0;
  std::unique_ptr<detail::DirectoryWatcher> watcher;
  std::map<std::string, base::RunLoop::TimerId> pending;
};

FileWatchTriggerActivator::FileWatchTriggerActivator(RunStarter& starter, base::RunLoop& loop,
                                                     WorkflowObserver* observer,
                                                     std::chrono::milliseconds pollInterval)
    : _starter(starter), _loop(loop), _observer(observer), _pollInterval(pollInterval) {}

// The poll timer's callback captures this, so it has to be cancelled before the object goes away.
FileWatchTriggerActivator::~FileWatchTriggerActivator() { shutdown(); }

NodeTypeRulesPtr FileWatchTriggerActivator::rules() const {
  static const NodeTypeRulesPtr shared = std::make_shared<const FileWatchTriggerRules>();
  return shared;
}

void FileWatchTriggerActivator::activate(const base::Json& config, const std::string& triggerNodeId,
                                         const std::string& workflowId) {
  auto pathValue = config.find("path");
  if (pathValue == config.end() || !pathValue->is_string() ||
      pathValue->get_ref<const std::string&>().empty()) {
    throw TriggerConfigError("FILE_WATCH_TRIGGER requires a non-empty \"path\" config string.");
  }
  std::string path = pathValue->get<std::string>();
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a folder that cannot be examined
  // is reported like a missing one.
  if (!fs::is_directory(path, error)) {
    throw StateError("FILE_WATCH_TRIGGER path does not exist or is not a directory: " + path);
  }
  auto recursive = config.find("recursive");
  // Only the JSON value true turns recursion on; the string "true" does not.
  WatchPathRequest request{path, resolvedPath(path),
                           recursive != config.end() && *recursive == true};
  if (!_policy.allows(request)) {
    throw StateError("FILE_WATCH_TRIGGER may not watch " + request.toString());
  }
  auto watch = std::make_unique<Watch>();
  watch->workflowId = workflowId;
  watch->triggerNodeId = triggerNodeId;
  watch->mask = eventMask(config);
  auto glob = config.find("glob");
  if (glob != config.end() && glob->is_string() && !glob->get_ref<const std::string&>().empty()) {
    auto parsed = Glob::parse(glob->get_ref<const std::string&>());
    if (!parsed) {
      throw TriggerConfigError("FILE_WATCH_TRIGGER glob \"" + glob->get<std::string>() +
                               "\" failed to parse: " + parsed.error().message);
    }
    watch->glob = std::move(*parsed);
  }
  watch->debounceMs = debounceOf(config);
  auto key = detail::triggerKey(workflowId, triggerNodeId);
  // The event list and glob have been parsed by now, so a config they reject leaves the earlier
  // watch running.
  if (auto previous = _watches.find(key); previous != _watches.end()) {
    dispose(*previous->second);
    _watches.erase(previous);
  }
  try {
    watch->watcher = std::make_unique<detail::DirectoryWatcher>(path, request.recursive);
  } catch (const fs::filesystem_error& failure) {
    throw StateError("FILE_WATCH_TRIGGER could not watch " + path + ": " + failure.what() + " (" +
                     (failure.code() ? failure.code().message() : std::string("no os error")) +
                     ")");
  }
  // The entry is stored only once its watcher exists, which lets pollAll() use watcher without a
  // null check.
  _watches.emplace(key, std::move(watch));
  // All watches share this timer. It keeps running when the last watch is deactivated and stops in
  // shutdown().
  if (!_poller) _poller = _loop.startRepeating(_pollInterval, [this] { pollAll(); });
}

void FileWatchTriggerActivator::pollAll() {
  // The keys are copied because starting a run may activate or deactivate triggers, which would
  // invalidate an iterator over _watches.
  std::vector<std::string> keys;
  for (const auto& [key, watch] : _watches) keys.push_back(key);
  for (const auto& key : keys) {
    auto found = _watches.find(key);
    if (found == _watches.end()) continue;
    Watch& watch = *found->second;
    std::vector<detail::DirectoryChange> changes;
    // Changes are collected first, so no run is started from inside the watcher's read loop. A
    // subfolder that cannot be added is reported and the rest stays watched.
    watch.watcher->poll([&](const detail::DirectoryChange& change) { changes.push_back(change); },
                        [&](const std::exception& error) {
                          detail::reportSwallowed(_observer, "trigger:FILE_WATCH_TRIGGER", error);
                        });
    for (const auto& change : changes) {
      if ((watch.mask & change.kind) == 0) continue;
      // For folders only deletions pass: removing /in/old can start a run, creating /in/new
      // cannot.
      if (change.isDirectory && change.kind != 4) continue;
      // The glob sees the last path component only, so "*.csv" matches /in/2024/a.csv whatever its
      // folder is called.
      if (watch.glob && !watch.glob->matches(change.path.filename().string())) continue;
      std::string name(nameOf(change.kind));
      std::string path = change.path.string();
      // Captures copies, because a debounced call runs after this loop's variables are gone.
      auto fire = [this, key, name, path] {
        auto it = _watches.find(key);
        if (it == _watches.end()) return;
        it->second->pending.erase(path);
        std::optional<std::int64_t> size;
        std::error_code error;
        // size stays null for deletions, for anything but a regular file and for a file that has
        // vanished by now. A move reports the old path, so it usually has no size either.
        if (name != "delete" && fs::is_regular_file(path, error)) {
          auto bytes = fs::file_size(path, error);
          if (!error) size = static_cast<std::int64_t>(bytes);
        }
        auto now = isoLocal(_loop.clock().now());
        RunStartRequest request;
        request.definitionId = it->second->workflowId;
        request.inputs = detail::triggerInputs(
            base::Json{{"type", "file_watch"},
                       {"triggerNodeId", it->second->triggerNodeId},
                       {"firedAt", now},
                       {"event", base::Json{{"path", path},
                                            {"eventType", name},
                                            {"modifiedAt", now},
                                            {"size", size ? base::Json(*size) : base::Json()}}}});
        try {
          _starter.start(request);
        } catch (const std::exception& failure) {
          detail::reportSwallowed(_observer, "trigger:FILE_WATCH_TRIGGER", failure);
        }
      };
      if (watch.debounceMs <= 0) {
        fire();
        continue;
      }
      // Each change restarts the path's timer. With debounceMs 500 and changes at 0, 200 and 400
      // ms, one run starts at about 900 ms. The timer is per path, not per event type, so a create
      // followed by a modify is reported as "modify".
      if (auto pending = watch.pending.find(path); pending != watch.pending.end()) {
        _loop.cancel(pending->second);
      }
      watch.pending[path] = _loop.startTimer(base::Duration(watch.debounceMs), fire);
    }
  }
}

// Cancels the waiting timers, so debounced changes that have not fired yet are dropped.
void FileWatchTriggerActivator::dispose(Watch& watch) {
  for (const auto& [path, timer] : watch.pending) _loop.cancel(timer);
  watch.pending.clear();
  watch.watcher.reset();
}

void FileWatchTriggerActivator::deactivate(const std::string& triggerNodeId,
                                           const std::string& workflowId) {
  auto found = _watches.find(detail::triggerKey(workflowId, triggerNodeId));
  if (found == _watches.end()) return;
  dispose(*found->second);
  _watches.erase(found);
}

void FileWatchTriggerActivator::shutdown() {
  for (auto& [key, watch] : _watches) dispose(*watch);
  _watches.clear();
  if (_poller) _loop.cancel(*_poller);
  _poller.reset();
}

}  // namespace stenza
