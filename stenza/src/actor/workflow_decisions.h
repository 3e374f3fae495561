#pragma once
// How a workflow actor turns one command into events: the stale check, the
// status guards, advancing along edges, JOIN passes, completion of the run,
// failure forwarding and compensation. Pure with respect to the journal: it
// reads the state and the graph and returns events; the events it produces
// are folded into a working state as it goes, so later decisions of the same
// command see the earlier ones.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chronikel/event.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_events.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_state.h"

namespace stenza::detail {

struct DecisionContext {
  // Null until the run has a graph.
  const WorkflowGraph* graph = nullptr;
  // Base fields (timestamp) for every event of the command.
  chronikel::Event::Fields stamp;
  // Folds an event into a state, as the actor does.
  std::function<WorkflowStatePtr(const WorkflowStatePtr&, const WorkflowEvent&)> apply;
  // Told of each event folded into the command's states, with the state
  // before and after it; may be empty.
  std::function<void(const std::shared_ptr<const WorkflowEvent>&, const WorkflowStatePtr&,
                     const WorkflowStatePtr&)>
      applied;
};

// True when the command belongs to a node activation that is over.
bool isStaleNodeCommand(const WorkflowState& state, const WorkflowCommand& command,
                        const WorkflowGraph* graph);

// The events of any command but StartWorkflow. Throws StateError with the
// engine's texts.
std::vector<chronikel::EventPtr> decideCommand(const DecisionContext& context,
                                               const WorkflowStatePtr& state,
                                               const WorkflowCommand& command);

}  // namespace stenza::detail
