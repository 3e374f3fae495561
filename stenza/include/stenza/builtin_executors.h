#pragma once
// The engine's built-in node executors that steer a run and compute values
// from data the run already holds: BRANCH, SWITCH, FAN_OUT, JOIN, NOOP,
// STOP_ERROR, DELAY (control flow) and SET, FILTER, SORT, LIMIT, AGGREGATE,
// DATE_TIME (data). None of them keeps state between runs. BRANCH, SWITCH,
// FAN_OUT, FILTER, SORT and AGGREGATE are ValidatingNodeExecutors that hand
// out the built-in rule sets of their types.
//
// Threading: like every executor, run on the engine's RunLoop thread.

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "stenza/node_executor.h"

namespace stenza {

// The arrivals recorded for a JOIN node in the run's current state: a map
// from each arrived node id to {"output": ..., "handle": ...}, in order of
// arrival; an empty map when none. Throws when the run cannot be loaded.
using JoinArrivalsReader =
    std::function<base::Json(const std::string& instanceId, const std::string& joinNodeId)>;

class WorkflowActorManager;

// The arrivals reader over the runs' actors: the JOIN node's arrivals in the
// run's current state, the actor started (recovered) first when needed. The
// manager must outlive the reader.
JoinArrivalsReader joinArrivalsFrom(WorkflowActorManager& actors);

NodeExecutorPtr makeBranchExecutor();
NodeExecutorPtr makeSwitchExecutor();
NodeExecutorPtr makeFanOutExecutor();
NodeExecutorPtr makeJoinExecutor(JoinArrivalsReader arrivals);
NodeExecutorPtr makeNoopExecutor();
NodeExecutorPtr makeStopErrorExecutor();
// Schedules through the context's `delays`, which must be set.
NodeExecutorPtr makeDelayExecutor();
// WAIT_FOR_EVENT, APPROVAL_GATE and REGISTER_CALLBACK park through the
// context's wait, approval and callback managers. The callback address is
// the pattern with "{token}" replaced by the callback's token.
NodeExecutorPtr makeWaitForEventExecutor();
NodeExecutorPtr makeApprovalGateExecutor();
NodeExecutorPtr makeRegisterCallbackExecutor(
    std::string addressPattern = "internal://callbacks/{token}");

NodeExecutorPtr makeSetExecutor();
NodeExecutorPtr makeFilterExecutor();
NodeExecutorPtr makeSortExecutor();
NodeExecutorPtr makeLimitExecutor();
NodeExecutorPtr makeAggregateExecutor();
// "now" reads the context's clock.
NodeExecutorPtr makeDateTimeExecutor();

// SET, FILTER, SORT, LIMIT, AGGREGATE, DATE_TIME.
std::vector<NodeExecutorPtr> dataExecutors();

}  // namespace stenza
