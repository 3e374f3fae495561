#pragma once
// FileWatchTriggerActivator: FILE_WATCH_TRIGGER nodes start a run of their
// workflow when something changes in a folder: created, modified, deleted or
// moved files (a created, modified or moved folder starts nothing; a deleted
// one does), optionally only names matching a glob, and debounced per path.
// Changes are read from Linux inotify on the RunLoop, by a short repeating
// timer; debounce timers run on the same loop. Nothing is stored: after a
// restart the watches start afresh.
//
// Threading: use from the engine's RunLoop thread.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/run_loop.h"
#include "stenza/execution_log.h"
#include "stenza/run_starter.h"
#include "stenza/trigger_activator.h"

namespace stenza {

struct WatchPathRequest {
  std::string path;
  std::string resolvedPath;
  bool recursive = false;
  // "WatchPathRequest(<path> -> <resolved path>, recursive: <true|false>)".
  std::string toString() const;
};

// Decides which folders may be watched; the runtime's allows every one.
class WatchPathPolicy {
 public:
  virtual ~WatchPathPolicy() = default;
  virtual bool allows(const WatchPathRequest& request) const = 0;
};

class AllowAllWatchPaths final : public WatchPathPolicy {
 public:
  bool allows(const WatchPathRequest&) const override { return true; }
};

class FileWatchTriggerActivator final : public ValidatingTriggerActivator {
 public:
  static constexpr std::chrono::milliseconds kDefaultPollInterval{100};

  // Everything must outlive the activator; observer may be null.
  FileWatchTriggerActivator(RunStarter& starter, base::RunLoop& loop,
                            WorkflowObserver* observer = nullptr,
                            std::chrono::milliseconds pollInterval = kDefaultPollInterval);
  ~FileWatchTriggerActivator() override;

  std::string nodeType() const override { return "FILE_WATCH_TRIGGER"; }
  NodeTypeRulesPtr rules() const override;
  void activate(const base::Json& config, const std::string& triggerNodeId,
                const std::string& workflowId) override;
  void deactivate(const std::string& triggerNodeId, const std::string& workflowId) override;
  void shutdown() override;

 private:
  struct Watch;
  void pollAll();
  void dispose(Watch& watch);

  RunStarter& _starter;
  base::RunLoop& _loop;
  WorkflowObserver* _observer;
  std::chrono::milliseconds _pollInterval;
  AllowAllWatchPaths _policy;
  std::map<std::string, std::unique_ptr<Watch>> _watches;
  std::optional<base::RunLoop::TimerId> _poller;
};

}  // namespace stenza
