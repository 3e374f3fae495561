/*
 * Folds one event into a run state: the state's data is copied, a switch on the event type edits
 * the copy, and the copy is wrapped in a new state. Collections sit behind shared pointers to
 * const values, so an edit swaps in a new collection and leaves the one that older states hold
 * untouched. An event with no effect hands back the very same state pointer. The helpers take the
 * graph only to tell join nodes from others, and a null graph makes them treat every node as a
 * plain one.
 */
#include "actor/workflow_transitions.h"

#include <algorithm>

#include "stenza/parked_status.h"

namespace stenza::detail {
namespace {

using Data = WorkflowState::Data;
using Type = WorkflowEventType;

template <typename T>
Shared<T> shareTransition(T value) {
  return std::make_shared<const T>(std::move(value));
}

// The cast is unchecked, so E must match the event's eventType(). The switch in change() pairs
// them.
template <typename E>
const E& as(const WorkflowEvent& event) {
  return static_cast<const E&>(event);
}

std::string utcText(const chronikel::DateTime& time) {
  return chronikel::DateTime(time.microsSinceEpoch(), true).toIso();
}

// Each helper below builds a new collection only when the value changes.
void removeActive(Data& d, const std::string& node) {
  // Returning here keeps the shared list's identity when the node is not active.
  if (std::find(d.activeNodes->begin(), d.activeNodes->end(), node) == d.activeNodes->end()) return;
  NodeList next;
  next.reserve(d.activeNodes->size());
  for (const std::string& active : *d.activeNodes) {
    // Drops all occurrences, since nodeStarted may list a node twice: [a, b, a] without a leaves
    // [b].
    if (active != node) next.push_back(active);
  }
  d.activeNodes = shareTransition(std::move(next));
}

void unpark(Data& d, const std::string& node) {
  if (d.parkedNodes->contains(node)) d.parkedNodes = shareTransition(d.parkedNodes->without(node));
}

// A repeat visit finds the node in completedNodes already but still stores its output, so
// stepOutputs holds the latest one.
void markCompleted(Data& d, const std::string& node, const JsonPtr& output) {
  if (!d.completedNodes->contains(node))
    d.completedNodes = shareTransition(d.completedNodes->with(node));
  d.stepOutputs = shareTransition(d.stepOutputs->with(node, output));
}

// Forgets the arrivals together with the fired mark, so the join can collect a fresh set. Clearing
// just one would leave the two out of step.
void unfireJoin(Data& d, const std::string& join) {
  if (d.joinArrivals->contains(join))
    d.joinArrivals = shareTransition(d.joinArrivals->without(join));
  if (d.firedJoins->contains(join)) d.firedJoins = shareTransition(d.firedJoins->without(join));
}

// Sets only the fields below. Others, such as completedNodes and stepOutputs, keep what the
// incoming state held.
void started(Data& d, const WorkflowStarted& e) {
  d.instanceId = e.instanceId;
  d.definitionId = e.definitionId;
  d.inputs = e.inputs;
  d.journalVersion = e.journalVersion;
  OrderedSet secrets;
  for (const std::string& name : e.secretInputs) secrets.insert(name);
  d.secretInputs = shareTransition(std::move(secrets));
  d.status = WorkflowStatus::running;
  d.activeNodes = shareTransition(NodeList{});
  d.startedAt = e.timestamp();
}

void nodeStarted(Data& d, const NodeStarted& e, const WorkflowGraph* graph) {
  NodeList active = *d.activeNodes;
  active.push_back(e.nodeId);
  d.activeNodes = shareTransition(std::move(active));
  // A first start finds null and stores 1; the next one reads 1 and stores 2.
  const std::int64_t* visits = d.nodeVisits->find(e.nodeId);
  d.nodeVisits =
      shareTransition(d.nodeVisits->with(e.nodeId, (visits != nullptr ? *visits : 0) + 1));
  // Starting ends a wait, such as the retry entry left by retryScheduled.
  unpark(d, e.nodeId);
  if (isJoinNode(graph, e.nodeId) && !d.firedJoins->contains(e.nodeId)) {
    d.firedJoins = shareTransition(d.firedJoins->with(e.nodeId));
  }
}

// Optional parts are left out of the entry rather than written as null. The node stays in
// activeNodes while it is parked.
void parked(Data& d, const NodeParked& e) {
  base::Json entry = base::Json::object();
  entry["kind"] = e.kind;
  if (e.token) entry["token"] = *e.token;
  entry["since"] = utcText(e.timestamp());
  if (e.until) entry["until"] = utcText(*e.until);
  if (e.ref) entry["ref"] = *e.ref;
  d.parkedNodes = shareTransition(d.parkedNodes->with(e.nodeId, std::move(entry)));
}

void completed(Data& d, const NodeCompletedEvent& e, const WorkflowGraph* graph) {
  // Cleared on success so that a later visit does not inherit this visit's attempt number.
  if (d.retryAttempts->contains(e.nodeId)) {
    d.retryAttempts = shareTransition(d.retryAttempts->without(e.nodeId));
  }
  unpark(d, e.nodeId);
  removeActive(d, e.nodeId);
  markCompleted(d, e.nodeId, e.output);
  // While compensating, the node and its output are still recorded, but completionOrder must not
  // grow and joins are not rearmed.
  if (d.status == WorkflowStatus::compensating) return;
  d.completionOrder = d.completionOrder.appended(e.nodeId);
  // A join that waits for all is rearmed at once, ready for another pass through a loop. An "any"
  // join keeps its arrivals and fired mark until a joinReset event. The graph is not null here,
  // because isJoinNode is false without one.
  if (isJoinNode(graph, e.nodeId) && !joinModeIsAny(*graph, e.nodeId)) unfireJoin(d, e.nodeId);
}

// Arrivals are keyed by join and then by upstream node, so a second arrival from the same node
// replaces the first. upstreamOutput must not be null.
void joinArrived(Data& d, const JoinArrived& e) {
  base::Json arrival = base::Json::object();
  arrival["output"] = *e.upstreamOutput;
  arrival["handle"] = e.handle;
  const OrderedMap<JsonPtr>* current = d.joinArrivals->find(e.joinNodeId);
  // Works on a copy, because the inner map is still shared with the old state.
  OrderedMap<JsonPtr> byNode = current != nullptr ? *current : OrderedMap<JsonPtr>();
  byNode.set(e.fromNodeId, shareTransition(std::move(arrival)));
  d.joinArrivals = shareTransition(d.joinArrivals->with(e.joinNodeId, std::move(byNode)));
}

// Parks the node under the attempt number as its token: attempt 2 gives "2". The entry goes when
// the retry fires, but retryAttempts stays until the node completes.
void retryScheduled(Data& d, const NodeRetryScheduled& e) {
  d.retryAttempts = shareTransition(d.retryAttempts->with(e.nodeId, e.attempt));
  base::Json entry = base::Json::object();
  entry["kind"] = std::string(toString(ParkedKind::retry));
  entry["token"] = std::to_string(e.attempt);
  entry["fireAt"] = e.fireAt.toIso();
  entry["since"] = utcText(e.timestamp());
  d.parkedNodes = shareTransition(d.parkedNodes->with(e.nodeId, std::move(entry)));
}

void ended(Data& d, WorkflowStatus status, const chronikel::DateTime& at) {
  d.status = status;
  d.completedAt = at;
}

// [c, b, a] becomes [b, a]. The size check also keeps begin() + 1 from running past the end of an
// empty queue.
NodeList withoutHead(const NodeList& queue) {
  if (queue.size() <= 1) return {};
  return NodeList(queue.begin() + 1, queue.end());
}

// Applies the event to d; false when the event changes nothing.
bool change(Data& d, const WorkflowEvent& event, const WorkflowGraph* graph) {
  switch (event.eventType()) {
    case Type::workflowStarted:
      started(d, as<WorkflowStarted>(event));
      return true;
    case Type::nodeStarted:
      nodeStarted(d, as<NodeStarted>(event), graph);
      return true;
    case Type::nodeParked:
      parked(d, as<NodeParked>(event));
      return true;
    case Type::nodeCompletedEvent:
      completed(d, as<NodeCompletedEvent>(event), graph);
      return true;
    // Records the message but leaves the run's status alone; only workflowFailed turns the run to
    // failed.
    case Type::nodeFailedEvent: {
      const auto& e = as<NodeFailedEvent>(event);
      unpark(d, e.nodeId);
      removeActive(d, e.nodeId);
      d.errorMessage = e.errorMessage;
      return true;
    }
    // Unlike a normal completion, this adds nothing to completionOrder.
    case Type::fanOutOccurred: {
      const auto& e = as<FanOutOccurred>(event);
      removeActive(d, e.nodeId);
      markCompleted(d, e.nodeId, e.output);
      return true;
    }
    case Type::joinArrived:
      joinArrived(d, as<JoinArrived>(event));
      return true;
    case Type::joinReset:
      unfireJoin(d, as<JoinReset>(event).joinNodeId);
      return true;
    case Type::nodeRetryScheduled:
      retryScheduled(d, as<NodeRetryScheduled>(event));
      return true;
    case Type::nodeRetryFired:
      unpark(d, as<NodeRetryFired>(event).nodeId);
      return true;
    case Type::workflowCompleted:
      ended(d, WorkflowStatus::completed, event.timestamp());
      return true;
    case Type::workflowFailed:
      d.errorMessage = as<WorkflowFailed>(event).errorMessage;
      ended(d, WorkflowStatus::failed, event.timestamp());
      return true;
    case Type::workflowCancelled:
      ended(d, WorkflowStatus::cancelled, event.timestamp());
      return true;
    // A run that has already ended may enter compensation, so its end time is cleared until
    // compensation ends. The error message is kept.
    case Type::compensationStarted:
      d.status = WorkflowStatus::compensating;
      if (!d.activeNodes->empty()) d.activeNodes = shareTransition(NodeList{});
      if (!d.parkedNodes->empty()) d.parkedNodes = shareTransition(ParkedNodes{});
      d.compensationQueue = shareTransition(as<CompensationStarted>(event).queue);
      d.completedAt.reset();
      return true;
    case Type::nodeCompensating:
      d.currentCompensationFor = as<NodeCompensating>(event).forwardNodeId;
      return true;
    // Drops the head without comparing it to the event's node, so these events must follow the
    // queue's order.
    case Type::nodeCompensated:
      d.compensationQueue = shareTransition(withoutHead(*d.compensationQueue));
      d.currentCompensationFor.reset();
      return true;
    // Nothing more will be compensated, so the queue is emptied. The status stays compensating
    // until compensationHalted, which also stores what was left.
    case Type::nodeCompensationFailed:
      d.compensationQueue = shareTransition(NodeList{});
      d.currentCompensationFor.reset();
      return true;
    case Type::compensationCompleted:
      ended(d, WorkflowStatus::compensated, event.timestamp());
      return true;
    case Type::compensationHalted:
      d.pendingCompensations = shareTransition(as<CompensationHalted>(event).pending);
      ended(d, WorkflowStatus::compensationFailed, event.timestamp());
      return true;
    // These events leave the state as it is, so the caller gets its old pointer back.
    case Type::waitRegistered:
    case Type::waitResolved:
    case Type::waitTimedOut:
    case Type::approvalResolvedEvent:
    case Type::callbackResolvedEvent:
    case Type::nodeRetryExhausted:
      return false;
  }
  return false;
}

}  // namespace

bool isJoinNode(const WorkflowGraph* graph, std::string_view nodeId) {
  if (graph == nullptr) return false;
  const NodeDefinition* node = graph->node(nodeId);
  return node != nullptr && node->type == "JOIN";
}

// Only the exact string "any" counts. An unknown node, a missing mode or a mode that is not a
// string gives false.
bool joinModeIsAny(const WorkflowGraph& graph, std::string_view nodeId) {
  const NodeDefinition* node = graph.node(nodeId);
  if (node == nullptr) return false;
  auto mode = node->config.find("mode");
  return mode != node->config.end() && mode->is_string() &&
         mode->get_ref<const std::string&>() == "any";
}

WorkflowStatePtr applyWorkflowEvent(const WorkflowStatePtr& state, const WorkflowEvent& event,
                                    const WorkflowGraph* graph) {
  Data data = state->data();
  if (!change(data, event, graph)) return state;
  return state->withData(std::move(data));
}

}  // namespace stenza::detail
