#pragma once
// LoopManager: the runs behind LOOP nodes. A loop is one row of
// workflow_loop_states, keyed by the LOOP node's activation id, with the
// input map of every item; each item runs as a child through the
// sub-workflow manager, linked with the loop id and its index. An advance
// reads where the loop stands (its links and their children's runs),
// starts items while fewer than `concurrency` run, and settles the loop
// once every item ended or, in "fail-fast" mode, one failed. The outcome
// goes to the run exactly once: only the advance whose conditional update
// moved the row from "active" to "resolved" (the claim) sends it.
//
// Advances of one loop run one after another: an advance asked for while
// one of the same loop runs (from inside it) is queued and runs when that
// one returns. What an advance learns of ended items is kept in memory per
// loop, so an advance reads only the running items and the ones that ended
// since the last advance; the first advance after a boot reads everything.
//
// Threading: use from the runtime's RunLoop thread; every reference must
// outlive the manager.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/coordination_rows.h"
#include "stenza/subworkflow_manager.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"

namespace stenza {

struct LoopStart {
  std::string bodyDefinitionId;
  std::int64_t concurrency = 1;
  std::string instanceId;
  // One input map per item, in item order.
  std::vector<base::Json> itemInputs;
  std::string loopId;
  std::string nodeId;
  // "fail-fast" or "continue".
  std::string onItemFailure = "fail-fast";
  std::set<std::string> secretInputs;
};

class LoopManager {
 public:
  LoopManager(WorkflowActorManager& actors, WorkflowDatabase& database, WorkflowEngine& engine,
              SubworkflowManager& children, base::Clock& clock);
  ~LoopManager();
  LoopManager(const LoopManager&) = delete;
  LoopManager& operator=(const LoopManager&) = delete;

  // Writes the loop row ("active"; an existing row of this id is kept) and
  // advances the loop once. Throws what that advance throws.
  void start(const LoopStart& request);
  // Runs one advance of the loop, after the ones queued before it. With
  // redeliver, a resolved loop's outcome is sent again without a claim (for
  // recovery). An advance's error reaches its caller, not the advances
  // queued after it.
  void advance(const std::string& loopId, bool redeliver = false);
  // An item's link was resolved: advances its loop.
  void onItemResolved(const WorkflowSubworkflowLink& link);
  // Advances every active loop of these runs; errors are reported to the
  // observer (when set) and the next loop goes on.
  void boot(const std::set<std::string>& instanceIds);

  void setObserver(WorkflowObserver* observer) { _observer = observer; }

  // The id of the child that runs item `index` of the loop.
  static std::string itemChildId(const std::string& loopId, std::int64_t index);

  // Whether the manager keeps progress of the loop in memory (tests).
  bool tracks(const std::string& loopId) const { return _progress.count(loopId) != 0; }

 private:
  struct Progress;
  struct Chain {
    std::deque<bool> queued;
  };

  void runOne(const std::string& loopId, bool redeliver);
  void runAdvance(const std::string& loopId, bool redeliver);
  bool nodeStillWaits(const WorkflowLoopState& loop);
  Progress& progressOf(const WorkflowLoopState& loop, bool fresh);
  void readAll(const WorkflowLoopState& loop, Progress& progress);
  void readSinceLast(const WorkflowLoopState& loop, Progress& progress);
  bool claim(const std::string& loopId);
  void cancelActive(const WorkflowLoopState& loop, const char* reason);
  void failLoop(const WorkflowLoopState& loop, const std::string& text, bool redeliver);
  void succeed(const WorkflowLoopState& loop, bool redeliver);
  void startItems(const WorkflowLoopState& loop, Progress& progress);

  WorkflowActorManager& _actors;
  WorkflowDatabase& _database;
  WorkflowEngine& _engine;
  SubworkflowManager& _children;
  base::Clock& _clock;
  WorkflowObserver* _observer = nullptr;
  // Loops with an advance running, and what waits behind it.
  std::map<std::string, Chain, std::less<>> _chains;
  std::map<std::string, std::unique_ptr<Progress>, std::less<>> _progress;
};

}  // namespace stenza
