/*
 * Connects the journal's aggregate root to the workflow logic: commands enter through
 * CommandHandler and become events in decide, and events enter through EventHandler and become
 * states in apply. Deciding some commands already folds their events, so decide leaves those steps
 * in _decided and apply hands them out again in the same order. Both paths share _graph, which is
 * set by a start command, by replaying WorkflowStarted or by restoring a snapshot.
 */
#include "stenza/workflow_actor.h"

#include "actor/workflow_decisions.h"
#include "actor/workflow_transitions.h"
#include "chronikel/exceptions.h"
#include "stenza/errors.h"

namespace stenza {
namespace {

using chronikel::EventPtr;

// The journal generation of runs started by this engine: resumes are
// checked against activation tokens.
constexpr std::int64_t kJournalVersion = 2;

// Keeps a plain reference to the actor, so it must not be used after the actor is gone. A command
// of another family ends in StateError rather than being ignored.
class CommandHandler final : public chronikel::CommandHandler<WorkflowState> {
 public:
  explicit CommandHandler(WorkflowActor& actor) : _actor(actor) {}
  std::vector<EventPtr> handle(const std::shared_ptr<const WorkflowState>& state,
                               const chronikel::Command& command) override {
    const auto* workflowCommand = dynamic_cast<const WorkflowCommand*>(&command);
    if (workflowCommand == nullptr) {
      throw StateError("Unhandled workflow command: " + command.typeName());
    }
    return _actor.decide(state, *workflowCommand);
  }

 private:
  WorkflowActor& _actor;
};

class EventHandler final : public chronikel::EventHandler<WorkflowState> {
 public:
  explicit EventHandler(WorkflowActor& actor) : _actor(actor) {}
  std::shared_ptr<const WorkflowState> apply(const std::shared_ptr<const WorkflowState>& state,
                                             const chronikel::Event& event) override {
    const auto* workflowEvent = dynamic_cast<const WorkflowEvent*>(&event);
    if (workflowEvent == nullptr) throw StateError("Not a workflow event: " + event.typeName());
    return _actor.apply(state, *workflowEvent);
  }

 private:
  WorkflowActor& _actor;
};

// Expands to one registerHandler call per listed type, all sharing the same handler object; a type
// left out of the list gets no handler here.
template <typename... Types, typename Registry, typename Handler>
void registerFor(Registry& registry, const std::shared_ptr<Handler>& handler) {
  (registry.template registerHandler<Types>(handler), ...);
}

}  // namespace

WorkflowActor::WorkflowActor(std::string instanceId, chronikel::EventStore& store,
                             chronikel::SnapshotManager& snapshots)
    : AggregateRoot(std::move(instanceId), kAggregateType, store, snapshots) {}

// Applies the same stale check as decideCommand, so a failure turned down here would also have
// produced no events there. Without a state there is no activation the failure could belong to.
bool WorkflowActor::accepts(const NodeFailed& command) const {
  if (!hasState()) return false;
  return !detail::isStaleNodeCommand(*currentState(), command, _graph.get());
}

std::vector<EventPtr> WorkflowActor::decide(const WorkflowStatePtr& state,
                                            const WorkflowCommand& command) {
  // Steps left by an earlier command whose events were not applied must not be matched against the
  // events of this one.
  forgetDecided();
  detail::DecisionContext context;
  context.stamp.timestamp = chronikel::DateTime::nowLocal(snapshots().clock());
  if (const auto* start = dynamic_cast<const StartWorkflow*>(&command)) {
    // A repeated start for the same instance yields no events, so sending it twice is harmless to
    // the journal; a start that names another instance id is an error.
    if (state->status() != WorkflowStatus::notStarted) {
      if (state->instanceId() == start->instanceId) return {};
      throw StateError("Workflow already started (status=" +
                       std::string(stenza::toString(state->status())) + ")");
    }
    auto graph = std::make_shared<const WorkflowGraph>(WorkflowGraph::fromJson(start->graphJson));
    // The id is copied out before the next line moves the graph pointer away.
    const std::string entry = graph->entryNode().id;
    _graph = std::move(graph);
    auto inputs = std::make_shared<const base::Json>(start->inputs);
    // These two events are not folded here, so _decided stays empty and apply computes their
    // states itself.
    return {std::make_shared<const WorkflowStarted>(start->instanceId, start->definitionId, inputs,
                                                    entry, start->graphJson, kJournalVersion,
                                                    start->secretInputs, context.stamp),
            std::make_shared<const NodeStarted>(entry, context.stamp)};
  }
  context.graph = _graph.get();
  // Calls applyFresh and not apply, because apply consumes _decided, the very list that is being
  // filled while the decision runs.
  context.apply = [this](const WorkflowStatePtr& current, const WorkflowEvent& event) {
    return applyFresh(current, event);
  };
  // The journal's application of these events then takes the states from
  // here instead of folding each event a second time.
  context.applied = [this](const std::shared_ptr<const WorkflowEvent>& event,
                           const WorkflowStatePtr& before, const WorkflowStatePtr& after) {
    _decided.push_back({event, before, after});
  };
  return detail::decideCommand(context, state, command);
}

void WorkflowActor::forgetDecided() {
  _decided.clear();
  _nextDecided = 0;
}

// Reuses a state computed by decide when both the event object and the state before it are the
// same objects, compared by address. With three decided steps, _nextDecided goes 0, 1, 2 and the
// list is cleared after the third. The steps hold the events alive, so an address cannot be reused
// by another event meanwhile. On the first mismatch the remaining steps are dropped and the event
// is folded normally.
WorkflowStatePtr WorkflowActor::apply(const WorkflowStatePtr& state, const WorkflowEvent& event) {
  if (_nextDecided < _decided.size()) {
    DecidedStep& step = _decided[_nextDecided];
    if (step.event.get() == &event && step.before == state) {
      WorkflowStatePtr after = std::move(step.after);
      if (++_nextDecided == _decided.size()) forgetDecided();
      return after;
    }
    forgetDecided();
  }
  return applyFresh(state, event);
}

WorkflowStatePtr WorkflowActor::applyFresh(const WorkflowStatePtr& state,
                                           const WorkflowEvent& event) {
  // During replay the graph is not known until WorkflowStarted arrives, so it is parsed from that
  // event. After a start command decide has already set it, and the parse is skipped.
  if (!_graph && event.eventType() == WorkflowEventType::workflowStarted) {
    const auto& started = static_cast<const WorkflowStarted&>(event);
    _graph = std::make_shared<const WorkflowGraph>(WorkflowGraph::fromJson(started.graphJson));
  }
  return detail::applyWorkflowEvent(state, event, _graph.get());
}

WorkflowActor::StatePtr WorkflowActor::createInitialState() {
  return std::make_shared<const WorkflowState>();
}

void WorkflowActor::registerHandlers() {
  auto commands = std::make_shared<CommandHandler>(*this);
  registerFor<StartWorkflow, NodeCompleted, NodeFailed, DelayExpired, CorrelatedEventReceived,
              WaitExpired, ApprovalResolved, ApprovalExpired, CallbackReceived, CallbackExpired,
              CancelWorkflow, FanOutCompleted, ScheduleNodeRetry, RetryNodeFired, ExhaustRetries,
              ParkNode>(commandHandlers(), commands);
  auto events = std::make_shared<EventHandler>(*this);
  registerFor<WorkflowStarted, NodeStarted, NodeParked, NodeCompletedEvent, NodeFailedEvent,
              WaitRegistered, WaitResolved, WaitTimedOut, ApprovalResolvedEvent,
              CallbackResolvedEvent, WorkflowCompleted, WorkflowFailed, WorkflowCancelled,
              FanOutOccurred, JoinArrived, JoinReset, NodeRetryScheduled, NodeRetryFired,
              NodeRetryExhausted, CompensationStarted, NodeCompensating, NodeCompensated,
              NodeCompensationFailed, CompensationCompleted, CompensationHalted>(eventHandlers(),
                                                                                 events);
}

std::optional<chronikel::Value> WorkflowActor::getSnapshotState() {
  // A state without its graph could not be restored, as restoreFromSnapshot insists on both.
  if (!hasState() || !_graph) return std::nullopt;
  chronikel::ValueMap map = currentState()->toMap();
  // The graph travels in the same map as the state's own fields, so the state must not use this
  // key itself.
  map.set("$graphJson", _graph->toJson());
  return chronikel::Value(std::move(map));
}

WorkflowActor::StatePtr WorkflowActor::restoreFromSnapshot(const chronikel::Value& snapshot) {
  if (!snapshot.isMap()) {
    throw StateError("Snapshot for " + id() + " is a " +
                     std::string(chronikel::kindName(snapshot.kind())) + ", not a map.");
  }
  const chronikel::ValueMap& map = snapshot.asMap();
  const chronikel::Value* graphJson = map.find("$graphJson");
  if (graphJson == nullptr || !graphJson->isText()) {
    throw StateError("Snapshot for " + id() + " carries no graph.");
  }
  auto graph = std::make_shared<const WorkflowGraph>(WorkflowGraph::fromJson(graphJson->asText()));
  // Graph and state are both rebuilt before _graph is assigned, so a failure in either leaves the
  // actor's graph as it was.
  StatePtr state = WorkflowState::fromMap(map);
  _graph = std::move(graph);
  return state;
}

void WorkflowActor::onSnapshotRestorationFailure(const std::exception_ptr& error) {
  throw StateError("Refusing to recover " + id() +
                   " from a snapshot that could not be restored, because the events before it "
                   "would be skipped: " +
                   chronikel::exceptionText(error));
}

}  // namespace stenza
