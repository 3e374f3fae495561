/*
 * Turns one command into the events that record its outcome. decideCommand drops stale commands
 * and gives the rest to a Decider, which picks a method by the command's type. Completions and
 * fan-outs run through a Batch that folds each event at once, because advance and settle must see
 * the effect of the earlier events. Failures, cancellation and compensation build plain lists
 * instead, since they judge only by the state before the command. The caller receives the events
 * and is the one to apply them to the actor's state.
 */
#include "actor/workflow_decisions.h"

#include <algorithm>
#include <set>

#include "actor/workflow_transitions.h"
#include "stenza/errors.h"
#include "stenza/parked_status.h"

namespace stenza::detail {
namespace {

using chronikel::EventPtr;
using Events = std::vector<EventPtr>;

JsonPtr shareJson(base::Json value) { return std::make_shared<const base::Json>(std::move(value)); }

[[noreturn]] void notRunning(const WorkflowState& state) {
  throw StateError("Workflow not running (status=" + std::string(toString(state.status())) + ")");
}

// Both running and waiting count as running here; any other status throws.
void requireRunning(const WorkflowState& state) {
  if (state.status() != WorkflowStatus::running && state.status() != WorkflowStatus::waiting) {
    notRunning(state);
  }
}

// Retries and parking are also allowed while compensating, as a compensation node can wait or be
// retried like any other node.
void requireRunningOrCompensating(const WorkflowState& state) {
  if (state.status() != WorkflowStatus::compensating) requireRunning(state);
}

// The working record of one command: the events so far and the state they
// lead to.
class Batch {
 public:
  // Keeps a reference to the context, which must outlive the batch.
  Batch(const DecisionContext& context, WorkflowStatePtr state)
      : _context(context), _state(std::move(state)) {}

  void add(std::shared_ptr<const WorkflowEvent> event) {
    // The event is folded before it is listed, so if the fold throws, the event is in neither the
    // list nor the working state. The observer is called while _state still holds the state before
    // the event.
    WorkflowStatePtr next = _context.apply(_state, *event);
    if (_context.applied) _context.applied(event, _state, next);
    _state = std::move(next);
    _events.push_back(std::move(event));
  }
  void addAll(const Events& events) {
    for (const EventPtr& event : events) {
      // The cast is unchecked and relies on the leading events having been built by Decider::make
      // from workflow event types.
      add(std::static_pointer_cast<const WorkflowEvent>(event));
    }
  }
  // The reference is good only until the next add, which replaces the state.
  const WorkflowState& state() const { return *_state; }
  Events take() { return std::move(_events); }

 private:
  const DecisionContext& _context;
  WorkflowStatePtr _state;
  Events _events;
};

// Lives for a single decideCommand call and keeps references to its arguments, so it must not be
// stored.
class Decider {
 public:
  Decider(const DecisionContext& context, const WorkflowStatePtr& state)
      : _context(context), _state(state), _graph(context.graph) {}

  Events decide(const WorkflowCommand& command);

 private:
  template <typename E, typename... Args>
  std::shared_ptr<const E> make(Args&&... args) const {
    // Appends the stamp as the last constructor argument, which gives all events of one command
    // the same timestamp.
    return std::make_shared<const E>(std::forward<Args>(args)..., _context.stamp);
  }

  Events complete(const std::string& node, const std::string& handle, base::Json output,
                  Events leading);
  Events completion(const std::string& node, const std::string& handle, JsonPtr output,
                    Events leading);
  void advance(Batch& batch, const std::string& from, const std::string& handle,
               const std::string& target, const JsonPtr& output) const;
  void settle(Batch& batch) const;
  bool joinPassClosed(const std::string& join, const OrderedMap<JsonPtr>& arrivals,
                      const WorkflowState& state) const;
  Events fail(const std::string& node, const std::optional<std::string>& code, FailureKind kind,
              const std::string& message, Events leading);
  Events forwardFailure(const std::string& node, const std::optional<std::string>& code,
                        FailureKind kind, const std::string& message, Events leading) const;
  Events compensationProgress(const std::string& node, const JsonPtr& output, Events leading) const;
  Events compensationFailure(const std::string& node, const std::optional<std::string>& code,
                             FailureKind kind, const std::string& message, Events leading) const;
  void startCompensationOf(Events& events, const std::string& forward) const;
  NodeList compensationQueue() const;
  const std::string& compensationNodeOf(const std::string& forward) const;
  Events cancel(const CancelWorkflow& command) const;
  Events fanOut(const FanOutCompleted& command);
  Events park(const ParkNode& command) const;

  const DecisionContext& _context;
  const WorkflowStatePtr& _state;
  const WorkflowGraph* _graph;
};

Events Decider::decide(const WorkflowCommand& command) {
  const WorkflowState& state = *_state;
  if (const auto* c = dynamic_cast<const NodeCompleted*>(&command)) {
    return complete(c->node(), c->handle, c->output, {});
  }
  if (const auto* c = dynamic_cast<const NodeFailed*>(&command)) {
    return fail(c->node(), c->errorCode, c->kind, c->errorMessage, {});
  }
  if (const auto* c = dynamic_cast<const DelayExpired*>(&command)) {
    return complete(c->node(), "default", base::Json::object(), {});
  }
  if (const auto* c = dynamic_cast<const CorrelatedEventReceived*>(&command)) {
    base::Json output = {{"event", c->event}};
    // The event passed as leading is journaled ahead of the node's completion, so the reason for
    // the resume comes before its result.
    return complete(c->node(), "default", std::move(output),
                    {make<WaitResolved>(c->node(), shareJson(c->event))});
  }
  // The three expiries differ only in what was waited for, so they share one event and the
  // "timeout" handle, which lets the graph route a timeout along its own edge. nodeId() is
  // dereferenced unchecked and must not be null for them.
  if (dynamic_cast<const WaitExpired*>(&command) ||
      dynamic_cast<const ApprovalExpired*>(&command) ||
      dynamic_cast<const CallbackExpired*>(&command)) {
    const std::string& node = *command.nodeId();
    return complete(node, "timeout", base::Json::object(), {make<WaitTimedOut>(node)});
  }
  if (const auto* c = dynamic_cast<const ApprovalResolved*>(&command)) {
    base::Json output = {{"decision", c->decision}};
    if (c->decidedBy) output["decidedBy"] = *c->decidedBy;
    if (c->reason) output["reason"] = *c->reason;
    // The decision text doubles as the handle: a decision of "approved" follows the edge that the
    // graph has for the handle "approved".
    return complete(c->node(), c->decision, std::move(output),
                    {make<ApprovalResolvedEvent>(c->node(), c->decision, c->decidedBy, c->reason)});
  }
  if (const auto* c = dynamic_cast<const CallbackReceived*>(&command)) {
    base::Json output = {{"body", c->body}};
    return complete(c->node(), "default", std::move(output),
                    {make<CallbackResolvedEvent>(c->node(), shareJson(c->body))});
  }
  if (const auto* c = dynamic_cast<const CancelWorkflow*>(&command)) return cancel(*c);
  if (const auto* c = dynamic_cast<const FanOutCompleted*>(&command)) return fanOut(*c);
  // Only records the planned retry; the node neither completes nor fails, so no edge is followed
  // and no join is looked at.
  if (const auto* c = dynamic_cast<const ScheduleNodeRetry*>(&command)) {
    requireRunningOrCompensating(state);
    const auto fireAt = chronikel::DateTime::fromWallTime(c->fireAt, false);
    return {make<NodeRetryScheduled>(c->node(), c->attempt, c->delay, fireAt, c->errorMessage,
                                     c->kind, c->errorCode)};
  }
  if (const auto* c = dynamic_cast<const RetryNodeFired*>(&command)) {
    requireRunningOrCompensating(state);
    return {make<NodeRetryFired>(c->node(), c->attempt)};
  }
  // Once the retries are used up, the failure takes the same path as one that was never retried,
  // with NodeRetryExhausted placed in front.
  if (const auto* c = dynamic_cast<const ExhaustRetries*>(&command)) {
    return fail(
        c->node(), c->errorCode, c->kind, c->errorMessage,
        {make<NodeRetryExhausted>(c->node(), c->attempts, c->errorMessage, c->kind, c->errorCode)});
  }
  if (const auto* c = dynamic_cast<const ParkNode*>(&command)) return park(*c);
  // StartWorkflow would also end here, as the actor handles it before calling decideCommand.
  throw StateError("Unhandled workflow command: " + command.typeName());
}

// The node finished on the handle. While compensating only the current
// compensation node gets here (the stale check drops the rest), and its end
// moves compensation on: a compensation node that waited for a delay, an
// event, an approval or a callback resumes like one that completed at once.
Events Decider::complete(const std::string& node, const std::string& handle, base::Json output,
                         Events leading) {
  JsonPtr shared = shareJson(std::move(output));
  // The handle is not passed on in this case: compensation follows its queue and not the graph's
  // edges, so even a timeout counts as progress.
  if (_state->status() == WorkflowStatus::compensating) {
    return compensationProgress(node, shared, std::move(leading));
  }
  requireRunning(*_state);
  return completion(node, handle, shared, std::move(leading));
}

// Folds the leading events and the completion before it advances, so that advance and settle judge
// a state in which this node has finished. Without a graph, or without an edge for the handle,
// next stays empty and only settle decides how the run goes on.
Events Decider::completion(const std::string& node, const std::string& handle, JsonPtr output,
                           Events leading) {
  Batch batch(_context, _state);
  batch.addAll(leading);
  std::optional<std::string> next;
  if (_graph != nullptr) next = _graph->resolveNext(node, handle);
  batch.add(make<NodeCompletedEvent>(node, output, handle, next));
  if (next) advance(batch, node, handle, *next, output);
  settle(batch);
  return batch.take();
}

void Decider::advance(Batch& batch, const std::string& from, const std::string& handle,
                      const std::string& target, const JsonPtr& output) const {
  // A join is not started on arrival. The arrival is recorded, and settle decides whether the join
  // may fire.
  if (isJoinNode(_graph, target)) {
    batch.add(make<JoinArrived>(target, from, handle, output));
    return;
  }
  // Two fan-out handles that lead to the same node start it once, as the second finds it already
  // active.
  if (!batch.state().isActive(target)) batch.add(make<NodeStarted>(target));
}

// Fires and resets joins until nothing changes, then completes the run if no node is active. Take
// a join J with edges from A and B, A arrived and B still active: in "any" mode J starts now,
// otherwise it waits until B arrives or can no longer do so. In a status other than running,
// waiting included, nothing is done.
void Decider::settle(Batch& batch) const {
  if (batch.state().status() != WorkflowStatus::running) return;
  if (_graph != nullptr) {
    std::vector<std::string> joins;
    for (const NodeDefinition& node : _graph->nodes()) {
      if (node.type == "JOIN") joins.push_back(node.id);
    }
    // Sorting makes the order of the join events depend on the node ids and not on their order in
    // the graph.
    std::sort(joins.begin(), joins.end());
    bool added = true;
    // Starting or resetting one join can change what holds for another, so the passes repeat until
    // one adds nothing. The loop ends because folding NodeStarted must mark the join as fired and
    // folding JoinReset must end its pass; a fold that did neither would repeat the same event
    // forever.
    while (added) {
      added = false;
      for (const std::string& join : joins) {
        // Read anew for each join, since an add for the previous join has replaced the state and
        // with it the arrivals.
        const WorkflowState& state = batch.state();
        const OrderedMap<JsonPtr>* arrivals = state.joinArrivals().find(join);
        if (arrivals == nullptr || arrivals->empty()) continue;
        const bool fired = state.firedJoins().contains(join);
        const bool closed = joinPassClosed(join, *arrivals, state);
        if (!fired && (closed || joinModeIsAny(*_graph, join))) {
          batch.add(make<NodeStarted>(join));
          // A fired join is reset only when its pass is closed and it is no longer active. Late
          // arrivals of an "any" join are thus absorbed by the same pass, and the join can fire
          // again if a loop in the graph leads back to it.
          added = true;
        } else if (fired && closed && !state.isActive(join)) {
          batch.add(make<JoinReset>(join));
          added = true;
        }
      }
    }
  }
  // Must come after the joins. With no active node left, a join that has arrivals and has not
  // fired counts as closed and is started above, so the run does not complete past it.
  if (batch.state().activeNodes().empty()) batch.add(make<WorkflowCompleted>());
}

// True when no predecessor that has not arrived can still reach the join in
// this pass: none of them is reachable from an active node (the walk never
// passes through the join itself).
bool Decider::joinPassClosed(const std::string& join, const OrderedMap<JsonPtr>& arrivals,
                             const WorkflowState& state) const {
  // A set, because one predecessor may have several edges to the join. If A has arrived and B has
  // not, only B is missing; with X active and an edge from X to B, the walk goes from X to B and
  // returns false. Without such a path the join can go ahead with A alone.
  std::set<std::string> missing;
  for (const EdgeDefinition& edge : _graph->incomingEdges(join)) {
    if (!arrivals.contains(edge.from)) missing.insert(edge.from);
  }
  if (missing.empty()) return true;
  std::vector<std::string> stack;
  for (const std::string& node : state.activeNodes()) {
    if (node != join) stack.push_back(node);
  }
  std::set<std::string> seen;
  while (!stack.empty()) {
    std::string node = std::move(stack.back());
    stack.pop_back();
    // Skipping visited nodes makes the walk end on graphs with cycles.
    if (!seen.insert(node).second) continue;
    if (missing.count(node) != 0) return false;
    // Follows every outgoing edge whatever its handle, since it is not yet known which one the
    // node will take. The pass may therefore stay open longer than needed, but it doesn't close
    // too early.
    for (const EdgeDefinition& edge : _graph->outgoingEdges(node)) {
      if (edge.to != join) stack.push_back(edge.to);
    }
  }
  return true;
}

Events Decider::fail(const std::string& node, const std::optional<std::string>& code,
                     FailureKind kind, const std::string& message, Events leading) {
  // A failure during compensation halts it and does not start another compensation.
  if (_state->status() == WorkflowStatus::compensating) {
    return compensationFailure(node, code, kind, message, std::move(leading));
  }
  requireRunning(*_state);
  return forwardFailure(node, code, kind, message, std::move(leading));
}

Events Decider::forwardFailure(const std::string& node, const std::optional<std::string>& code,
                               FailureKind kind, const std::string& message, Events leading) const {
  NodeList queue = compensationQueue();
  Events events = std::move(leading);
  events.push_back(make<NodeFailedEvent>(node, message, kind, code));
  // With nothing to undo the run fails at once. Otherwise no WorkflowFailed is written here, and
  // CompensationStarted carries the failed node instead.
  if (queue.empty()) {
    events.push_back(make<WorkflowFailed>(message));
    return events;
  }
  // The head is copied first because the queue is moved into the event on the next line.
  const std::string head = queue.front();
  events.push_back(make<CompensationStarted>("failure", std::move(queue), node));
  startCompensationOf(events, head);
  return events;
}

void Decider::startCompensationOf(Events& events, const std::string& forward) const {
  const std::string& compensation = compensationNodeOf(forward);
  events.push_back(make<NodeCompensating>(forward, compensation));
  events.push_back(make<NodeStarted>(compensation));
}

// Lists the completed nodes that declare a compensation, latest first. If A, B and C completed in
// that order and only A and C declare one, the result is C, A. A node that stands twice in the
// completion order is queued twice.
NodeList Decider::compensationQueue() const {
  NodeList queue;
  if (_graph == nullptr) return queue;
  const GrowingList<std::string>& order = _state->completionOrder();
  // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
  // order gives no iteration.
  for (std::size_t i = order.size(); i-- > 0;) {
    const NodeDefinition* node = _graph->node(order[i]);
    if (node != nullptr && node->compensation) queue.push_back(order[i]);
  }
  return queue;
}

const std::string& Decider::compensationNodeOf(const std::string& forward) const {
  const NodeDefinition* node = _graph != nullptr ? _graph->node(forward) : nullptr;
  if (node == nullptr || !node->compensation) {
    throw StateError("Node " + forward + " declares no compensation node");
  }
  return *node->compensation;
}

// Reads the queue as it was before this command, so its front is the node just compensated and
// queue[1] is the next. With C, A queued, the end of C's compensation starts A's; with a single
// entry left, compensation is complete.
Events Decider::compensationProgress(const std::string& node, const JsonPtr& output,
                                     Events leading) const {
  const std::optional<std::string>& forward = _state->currentCompensationFor();
  if (!forward) {
    throw StateError("Compensation completed for " + node + " but no currentCompensationFor");
  }
  Events events = std::move(leading);
  // No next node is recorded, as compensation nodes do not advance along edges.
  events.push_back(make<NodeCompletedEvent>(node, output, "default", std::nullopt));
  events.push_back(make<NodeCompensated>(*forward, node, output));
  const NodeList& queue = _state->compensationQueue();
  if (queue.size() > 1) {
    startCompensationOf(events, queue[1]);
  } else {
    events.push_back(make<CompensationCompleted>());
  }
  return events;
}

Events Decider::compensationFailure(const std::string& node, const std::optional<std::string>& code,
                                    FailureKind kind, const std::string& message,
                                    Events leading) const {
  const std::optional<std::string>& forward = _state->currentCompensationFor();
  if (!forward) {
    throw StateError("Compensation failed for " + node + " but no currentCompensationFor");
  }
  const NodeList& queue = _state->compensationQueue();
  // Leaves out the front, which is the one that failed: for C, B, A the pending list is B, A. None
  // of them is started after the halt.
  NodeList pending = queue.size() > 1 ? NodeList(queue.begin() + 1, queue.end()) : NodeList();
  Events events = std::move(leading);
  events.push_back(make<NodeFailedEvent>(node, message, kind, code));
  events.push_back(make<NodeCompensationFailed>(*forward, node, message, kind, code));
  events.push_back(make<CompensationHalted>(*forward, std::move(pending)));
  return events;
}

Events Decider::cancel(const CancelWorkflow& command) const {
  const WorkflowStatus status = _state->status();
  // Cancelling a finished run, or one that is already compensating, changes nothing and is no
  // error.
  if (isTerminal(status) || status == WorkflowStatus::compensating) return {};
  Events events{make<WorkflowCancelled>(command.reason)};
  NodeList queue = compensationQueue();
  if (queue.empty()) return events;
  const std::string head = queue.front();
  events.push_back(make<CompensationStarted>("cancel", std::move(queue), std::nullopt));
  startCompensationOf(events, head);
  return events;
}

Events Decider::fanOut(const FanOutCompleted& command) {
  requireRunning(*_state);
  JsonPtr output = shareJson(command.output);
  Batch batch(_context, _state);
  batch.add(make<FanOutOccurred>(command.node(), output, command.handles));
  // All handles are advanced before settle runs once, so a join fed by several of them sees all
  // their arrivals together. A handle without an edge is skipped.
  for (const std::string& handle : command.handles) {
    std::optional<std::string> next;
    if (_graph != nullptr) next = _graph->resolveNext(command.node(), handle);
    if (next) advance(batch, command.node(), handle, *next, output);
  }
  settle(batch);
  return batch.take();
}

Events Decider::park(const ParkNode& command) const {
  requireRunningOrCompensating(*_state);
  // Parking a node that is already parked is a no-op and keeps the first entry, even if the token
  // or the deadline differs.
  if (_state->parkedNodes().contains(command.node())) return {};
  const ParkNode::Options& options = command.options;
  // An activation id from an earlier activation of the node means the request is late, so it is
  // dropped. Journals below version 2 and requests without an id skip the check.
  if (_state->journalVersion() >= 2 && options.activationId &&
      *options.activationId != _state->activationIdOf(command.node())) {
    return {};
  }
  std::optional<chronikel::DateTime> until;
  if (options.until) until = chronikel::DateTime::fromWallTime(*options.until, false);
  return {make<NodeParked>(command.node(), command.kind, options.token, until, options.ref)};
}

// Returns an empty string when there is no entry or no textual token; isStaleNodeCommand reads
// that as "no token".
std::string parkedToken(const base::Json* entry) {
  if (entry == nullptr) return {};
  auto token = entry->find("token");
  if (token == entry->end() || !token->is_string()) return {};
  return token->get<std::string>();
}

}  // namespace

bool isStaleNodeCommand(const WorkflowState& state, const WorkflowCommand& command,
                        const WorkflowGraph* graph) {
  const std::string* node = command.nodeId();
  // Commands that name no node are not tied to an activation, so the status guards of the Decider
  // have to judge them.
  if (node == nullptr) return false;
  if (isTerminal(state.status())) return true;
  if (!state.isActive(*node)) return true;
  const std::optional<std::string>& forward = state.currentCompensationFor();
  // Other nodes may still be active from the forward run, but while compensating only the node
  // that compensates the current forward node may report.
  if (state.status() == WorkflowStatus::compensating && forward && graph != nullptr) {
    const NodeDefinition* definition = graph->node(*forward);
    if (definition != nullptr && definition->compensation && *definition->compensation != *node) {
      return true;
    }
  }
  const base::Json* parked = state.parkedNodes().find(*node);
  // A retry timer must match the retry that is parked now. If attempt 2 is parked with the token
  // "2", a late timer for attempt 1 compares "1" with "2" and is stale.
  if (const auto* fired = dynamic_cast<const RetryNodeFired*>(&command)) {
    if (parked == nullptr) return true;
    const bool isRetry = parkedKindOf(*parked) == ParkedKind::retry;
    return !isRetry || parkedToken(parked) != std::to_string(fired->attempt);
  }
  const std::optional<std::string>* token = command.token();
  // Two levels of absence: a null pointer means the command offers no token, an empty optional
  // that none was given. Either way, and below journal version 2, the command is accepted on the
  // checks above alone.
  if (token == nullptr || !*token || state.journalVersion() < 2) return false;
  std::string expected = parkedToken(parked);
  // A parked node expects the token it was parked with; if there is none, the id of the current
  // activation takes its place.
  if (expected.empty()) expected = state.activationIdOf(*node);
  return **token != expected;
}

Events decideCommand(const DecisionContext& context, const WorkflowStatePtr& state,
                     const WorkflowCommand& command) {
  // Checked before any status guard, so a late node command to a finished run yields no events
  // instead of a StateError.
  if (isStaleNodeCommand(*state, command, context.graph)) return {};
  return Decider(context, state).decide(command);
}

}  // namespace stenza::detail
