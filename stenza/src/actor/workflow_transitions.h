#pragma once
// The one pure function that applies a workflow event to a run state. The
// actor's decisions, the base's fold after journaling and replay all go
// through it, so the three always agree. Collections the event does not
// change are shared with the old state (parkedNodes keeps its identity when
// parking is unchanged).

#include "stenza/workflow_events.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_state.h"

namespace stenza::detail {

// graph may be null (a run whose graph is not known yet).
WorkflowStatePtr applyWorkflowEvent(const WorkflowStatePtr& state, const WorkflowEvent& event,
                                    const WorkflowGraph* graph);

// Whether the node is a JOIN node of the graph, and its mode ("any" or "all").
bool isJoinNode(const WorkflowGraph* graph, std::string_view nodeId);
bool joinModeIsAny(const WorkflowGraph& graph, std::string_view nodeId);

}  // namespace stenza::detail
