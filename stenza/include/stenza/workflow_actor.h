#pragma once
// WorkflowActor: one workflow run as an event-sourced aggregate. It holds
// the run's state and the graph the run was started with, and it alone
// decides the run's course: which node starts next, when a JOIN fires, when
// the run completes, what a failure leads to, in which order completed nodes
// are compensated, and which late or duplicate commands are dropped (they
// give no events, never an error). It decides and records; it executes
// nothing.
//
// A command becomes a list of events through a pure decision; the base
// journals them under "workflow_<instanceId>" and folds them into the state
// with the same pure transition that the decision used and that replay
// uses. Snapshots carry the state's map form and the graph ("$graphJson");
// a snapshot that cannot be restored fails the recovery rather than
// replaying only the events after it.
//
// Use from one thread, one command at a time; the journal and the snapshot
// manager must outlive the actor.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chronikel/aggregate_root.h"
#include "chronikel/event_store.h"
#include "chronikel/snapshot_manager.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_events.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_state.h"

namespace stenza {

using WorkflowGraphPtr = std::shared_ptr<const WorkflowGraph>;

class WorkflowActor final : public chronikel::AggregateRoot<WorkflowState> {
 public:
  // The aggregate type of every run; the persistence id is "workflow_<id>".
  static constexpr const char* kAggregateType = "workflow";

  WorkflowActor(std::string instanceId, chronikel::EventStore& store,
                chronikel::SnapshotManager& snapshots);

  // The run's graph; null until the run started, its start was replayed or
  // a snapshot was restored.
  const WorkflowGraphPtr& graph() const { return _graph; }

  // Whether a NodeFailed would be taken (not stale); false before the actor
  // has a state.
  bool accepts(const NodeFailed& command) const;

  // The events the command gives against the state (none for a stale or
  // repeated command), without journaling them. Throws StateError with the
  // engine's texts ("Workflow not running (status=...)", "Workflow already
  // started (status=...)") and FormatError/StateError for a start whose
  // graph does not parse or has no single entry node.
  std::vector<chronikel::EventPtr> decide(const WorkflowStatePtr& state,
                                          const WorkflowCommand& command);
  // The state after the event; sets the graph from a replayed start. The
  // events of the last decision, journaled and applied in their order to
  // the states the decision went through, give the states it computed.
  WorkflowStatePtr apply(const WorkflowStatePtr& state, const WorkflowEvent& event);

 protected:
  StatePtr createInitialState() override;
  void registerHandlers() override;
  std::optional<chronikel::Value> getSnapshotState() override;
  StatePtr restoreFromSnapshot(const chronikel::Value& snapshot) override;
  void onSnapshotRestorationFailure(const std::exception_ptr& error) override;

 private:
  WorkflowStatePtr applyFresh(const WorkflowStatePtr& state, const WorkflowEvent& event);
  void forgetDecided();

  // One event of the last decision with the states before and after it;
  // the event is held so that no other event takes its address.
  struct DecidedStep {
    std::shared_ptr<const WorkflowEvent> event;
    WorkflowStatePtr before;
    WorkflowStatePtr after;
  };

  WorkflowGraphPtr _graph;
  std::vector<DecidedStep> _decided;
  std::size_t _nextDecided = 0;
};

using WorkflowActorPtr = std::shared_ptr<WorkflowActor>;

}  // namespace stenza
