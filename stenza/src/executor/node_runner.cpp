// The node runner and the run finalizer of WorkflowEngine: one node
// execution (executor lookup, visit limit, secrets, context, result to
// command), the retry decision on failure, and the end of a run.

#include <chrono>
#include <exception>
#include <utility>

#include "stenza/errors.h"
#include "stenza/executor_context.h"
#include "stenza/schema.h"
#include "stenza/secret_scope.h"
#include "stenza/template_resolver.h"
#include "stenza/workflow_context.h"
#include "stenza/workflow_engine.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

base::Json stepOutputsOf(const WorkflowState& state) {
  base::Json outputs = base::Json::object();
  // The output is copied out of the state, so the run data built from this map does not depend on
  // the state staying alive.
  for (const auto& [node, output] : state.stepOutputs()) outputs[node] = *output;
  return outputs;
}

std::shared_ptr<const WorkflowContext> runData(const WorkflowState& state) {
  return std::make_shared<const WorkflowContext>(state.inputs(), stepOutputsOf(state));
}

std::shared_ptr<const AliasIndex> aliasesOf(const WorkflowGraph& graph) {
  // Makes a copy with shared ownership, so a resolver holding it does not depend on the graph's
  // lifetime.
  return std::make_shared<const AliasIndex>(graph.aliasIndex());
}

// The result with every secret value of the scope replaced by "[redacted]".
NodeExecutorResult scrubbed(NodeExecutorResult result, const SecretScope& secrets) {
  if (secrets.values().empty()) return result;
  if (auto* r = std::get_if<CompletedResult>(&result)) r->output = secrets.scrub(r->output);
  if (auto* r = std::get_if<FailedResult>(&result)) r->message = secrets.scrubText(r->message);
  if (auto* r = std::get_if<WaitingResult>(&result)) r->output = secrets.scrub(r->output);
  if (auto* r = std::get_if<FanOutResult>(&result)) r->output = secrets.scrub(r->output);
  return result;
}

// How an executor's result is named to the observer.
std::string outcomeWord(const NodeExecutorResult& result) {
  if (std::holds_alternative<CompletedResult>(result)) return "completed";
  if (std::holds_alternative<FailedResult>(result)) return "failed";
  if (std::holds_alternative<WaitingResult>(result)) return "waiting";
  if (std::holds_alternative<DeferredResult>(result)) return "deferred";
  // Whatever was not matched above is named a fan-out, so a new result type needs its own line
  // here.
  return "fanout";
}

}  // namespace

// Takes one node from lookup to a command. A missing graph or node throws, since there is nothing
// to record a result against. After that the outcomes, including an exception from the executor,
// are turned into commands for handleCommand, either directly or through handleFailure and defer.
void WorkflowEngine::runNode(WorkflowActor& actor, const std::string& nodeId,
                             const CancellationSignal& signal) {
  // The graph is held for the whole method because node below is a reference into it. The state is
  // held too, so the ids read from it stay those from when the node started, even after a command
  // has moved the actor on.
  const WorkflowGraphPtr graph = actor.graph();
  if (!graph) throw StateError("Cannot run node " + nodeId + ": actor has no graph");
  const NodeDefinition* found = graph->node(nodeId);
  if (found == nullptr) throw StateError("Cannot run node " + nodeId + ": not found in graph");
  const NodeDefinition& node = *found;
  const std::string& instanceId = actor.id();
  const WorkflowStatePtr state = actor.currentState();
  NodeExecutorPtr executor = _executors.get(node.type);
  // A trigger type with no registered executor completes at once. Its output is the run's
  // "trigger" input, or an empty map when that is absent or not a map.
  if (!executor && node.type.ends_with("_TRIGGER")) {
    auto trigger = state->inputs().find("trigger");
    base::Json output =
        trigger != state->inputs().end() && trigger->is_object() ? *trigger : base::Json::object();
    handleCommand(instanceId, std::make_shared<NodeCompleted>(nodeId, output, "default",
                                                              state->activationIdOf(nodeId)));
    return;
  }
  if (!executor) {
    auto command = std::make_shared<NodeFailed>(
        nodeId, "No executor registered for type " + node.type, FailureKind::notFound);
    handleCommand(instanceId, command);
    return;
  }
  const std::int64_t visits = state->visitsOf(nodeId);
  // The comparison is strict: with a limit of 3, a visit count of 3 still runs and 4 fails. The
  // command is NodeFailed directly, so the node's retry policy is not consulted.
  if (visits > _limits.maxNodeVisits) {
    auto command = std::make_shared<NodeFailed>(
        nodeId,
        "Loop threshold exceeded for node " + nodeId + " (visits=" + std::to_string(visits) + ")",
        FailureKind::limitExceeded);
    handleCommand(instanceId, command);
    return;
  }

  // Secrets are prepared before the context exists, from the node's config and from the run inputs
  // marked as secret. If one is unavailable, the node fails without its executor being called, and
  // the duration is zero because timing has not begun.
  auto secrets = std::make_shared<SecretScope>();
  try {
    secrets->prepare(node.config);
    for (const std::string& name : state->secretInputs()) {
      auto input = state->inputs().find(name);
      if (input != state->inputs().end()) secrets->prepare(*input);
    }
  } catch (const SecretUnavailable& error) {
    handleFailure(actor, std::chrono::nanoseconds(0), "secret.unresolved",
                  FailureKind::invalidConfig, error.what(), node);
    return;
  }

  TemplateResolverOptions options;
  options.aliasIndex = aliasesOf(*graph);
  options.secretInputs.insert(state->secretInputs().begin(), state->secretInputs().end());
  // The resolver, the context and the scrubbing after execution share this one scope object, so
  // clearing it once clears it for all of them.
  options.secrets = secrets;
  ExecutorContext context;
  context.instanceId = instanceId;
  context.activationId = state->activationIdOf(nodeId);
  context.visitId = state->visitIdOf(nodeId);
  context.node = node;
  context.context = runData(*state);
  context.resolver = std::make_shared<const TemplateResolver>(context.context, options);
  context.secrets = secrets;
  // The context only borrows the caller's signal, which therefore has to outlive the execution.
  context.signal = const_cast<CancellationSignal*>(&signal);
  context.limits = _limits;
  context.delays = _bridges.delays;
  context.waits = _bridges.waits;
  context.approvals = _bridges.approvals;
  context.callbacks = _bridges.callbacks;
  context.logger = &_logger;
  context.database = &_database;
  context.observer = _observerRef;
  context.clock = &_clock;

  // The steady clock measures the duration and the wall clock gives the timestamps, so a change of
  // the system time during the run does not distort the duration.
  const auto started = _clock.steadyNow();
  _logger.log(instanceId, "node_started", LogEntry{nodeId, node.type});
  NodeExecStart start;
  start.instanceId = instanceId;
  start.timestamp = _clock.now();
  start.nodeId = nodeId;
  start.nodeType = node.type;
  _observerRef->onEvent(start);
  NodeExecEnd end;
  end.instanceId = instanceId;
  end.nodeId = nodeId;
  end.nodeType = node.type;
  NodeExecutorResult result;
  try {
    result = executor->execute(context);
  } catch (const std::exception& error) {
    // The message is scrubbed before the scope is cleared, because scrubbing needs the secret
    // values. A thrown error carries no failure kind, so it is handled as internal, and the node's
    // retry policy decides whether that kind is tried again.
    const std::string message = secrets->scrubText(error.what());
    secrets->clear();
    end.outcome = "failed";
    end.timestamp = _clock.now();
    end.duration = _clock.steadyNow() - started;
    _observerRef->onEvent(end);
    handleFailure(actor, end.duration, std::nullopt, FailureKind::internal, message, node);
    return;
  }
  // The end event gets only the outcome word and the times, not the output or message, so it can
  // be sent before the result is scrubbed.
  end.outcome = outcomeWord(result);
  end.timestamp = _clock.now();
  end.duration = _clock.steadyNow() - started;
  _observerRef->onEvent(end);
  // This must come before the scope is cleared, and the logging and commands below must use the
  // scrubbed result, not the executor's own.
  result = scrubbed(std::move(result), *secrets);
  secrets->clear();
  const std::chrono::nanoseconds duration = end.duration;

  if (auto* completed = std::get_if<CompletedResult>(&result)) {
    _logger.log(
        instanceId, "node_completed",
        LogEntry{nodeId, node.type, std::nullopt, completed->output, std::nullopt, duration});
    auto command = std::make_shared<NodeCompleted>(nodeId, completed->output, completed->handle);
    handleCommand(instanceId, command);
  } else if (auto* fanOut = std::get_if<FanOutResult>(&result)) {
    _logger.log(instanceId, "node_completed",
                LogEntry{nodeId, node.type, std::nullopt, fanOut->output, std::nullopt, duration});
    auto command = std::make_shared<FanOutCompleted>(nodeId, fanOut->output, fanOut->handles);
    handleCommand(instanceId, command);
  } else if (auto* waiting = std::get_if<WaitingResult>(&result)) {
    const std::string activation = state->activationIdOf(nodeId);
    // waitKind throws when the output's "kind" is not text, in which case the node is not parked.
    // Without a "kind" the node is parked as "external".
    auto command = std::make_shared<ParkNode>(
        nodeId, waiting->waitKind(),
        ParkNode::Options{activation, activation, waiting->until, waiting->signalReference()});
    handleCommand(instanceId, command);
    _logger.log(instanceId, "waiting",
                LogEntry{nodeId, node.type, std::nullopt, waiting->output, std::nullopt, duration});
  } else if (auto* deferred = std::get_if<DeferredResult>(&result)) {
    defer(actor, node, *deferred);
  } else {
    // A failure is the one alternative left here; a new result type without a branch above would
    // make this std::get throw.
    const auto& failed = std::get<FailedResult>(result);
    handleFailure(actor, duration, failed.code, failed.kind, failed.message, node);
  }
}

void WorkflowEngine::defer(WorkflowActor& actor, const NodeDefinition& node,
                           const DeferredResult& deferred) {
  // A retry at the attempt the node is at: it counts nothing, and its timer
  // runs the node again when the host does not first.
  const std::string& instanceId = actor.id();
  const std::int64_t attempt = actor.currentState()->attemptsOf(node.id);
  // The due time is computed once, so the recorded retry and the host's timer agree on it.
  const base::WallTime due = _clock.now() + deferred.after;
  _logger.log(instanceId, "node_deferred",
              LogEntry{node.id, node.type, std::nullopt, std::nullopt, deferred.reason});
  // The retry is recorded before the timer is set and the entry queued, so whichever fires first
  // finds the node already parked for this attempt.
  handleCommand(instanceId, std::make_shared<ScheduleNodeRetry>(node.id, attempt, deferred.after,
                                                                due, FailureKind::unavailable,
                                                                deferred.reason, std::nullopt));
  // A host without a retries bridge gets no timer, and the node then relies on runDeferred to run
  // again.
  if (_bridges.retries != nullptr) {
    _bridges.retries->scheduleRetry(instanceId, node.id, attempt, due);
  }
  _deferred.push_back(Deferred{instanceId, node.id, attempt});
}

void WorkflowEngine::runDeferred() {
  // The queue is emptied before anything is dispatched. A node that defers again during this pass
  // lands in the fresh queue and waits for the next call, so the loop cannot go round forever or
  // have its vector changed under it.
  std::vector<Deferred> deferred = std::exchange(_deferred, {});
  // An error from one dispatch does not stop the others; the first one is kept and rethrown after
  // the whole batch has been tried.
  std::exception_ptr first;
  for (const Deferred& node : deferred) {
    try {
      // A node that ran since is no longer parked for this retry: the
      // command is stale and changes nothing.
      dispatch(node.instanceId, std::make_shared<RetryNodeFired>(node.nodeId, node.attempt));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Logs the failure and picks one of three commands: NodeFailed without a retry policy,
// ScheduleNodeRetry while attempts remain and the kind is retryable, and ExhaustRetries otherwise.
void WorkflowEngine::handleFailure(WorkflowActor& actor, std::chrono::nanoseconds duration,
                                   const std::optional<std::string>& code, FailureKind kind,
                                   const std::string& message, const NodeDefinition& node) {
  const std::string& instanceId = actor.id();
  // Read before any command is handled, since handling one may change the actor's state and with
  // it this count.
  const std::int64_t attempt = actor.currentState()->attemptsOf(node.id);
  _logger.log(instanceId, "node_failed",
              LogEntry{node.id, node.type, std::nullopt, std::nullopt, message, duration});
  std::shared_ptr<const WorkflowCommand> command;
  if (!node.retry) {
    command = std::make_shared<NodeFailed>(node.id, message, kind, code);
    handleCommand(instanceId, command);
    return;
  }
  const std::int64_t next = attempt + 1;
  // With maxAttempts = 3, a failure at attempt 0 gives next = 1 and schedules a retry. At attempt
  // 2, next is 3, the comparison fails and the retries are exhausted, so counting from zero the
  // node gets three executions in all.
  if (next < node.retry->maxAttempts && node.retry->isRetryable(kind)) {
    // The delay is chosen by the attempt that just failed, while the command and the timer carry
    // the number of the next one.
    const base::Duration delay = node.retry->backoffFor(attempt);
    const base::WallTime due = _clock.now() + delay;
    command = std::make_shared<ScheduleNodeRetry>(node.id, next, delay, due, kind, message, code);
    // The state learns of the retry before the timer is set, so a timer with a very short delay
    // does not fire for a retry that is not yet recorded.
    handleCommand(instanceId, command);
    if (_bridges.retries != nullptr)
      _bridges.retries->scheduleRetry(instanceId, node.id, next, due);
    return;
  }
  command = std::make_shared<ExhaustRetries>(node.id, next, message, kind, code);
  handleCommand(instanceId, command);
}

// Closes a run whose status has an end log word; for other statuses it returns without touching
// the database. The declared outputs are resolved first, then one transaction clears leftover
// parked rows, updates the instance row and writes the log line.
void WorkflowEngine::finalize(WorkflowActor& actor, const WorkflowState& state) {
  const std::optional<std::string_view> logStatus = endLogWord(state.status());
  if (!logStatus) return;
  base::Json outputs = base::Json::object();
  // An actor without a graph has no declared outputs to resolve, so an empty map is stored and
  // logged.
  if (const WorkflowGraphPtr& graph = actor.graph()) {
    TemplateResolverOptions options;
    options.aliasIndex = aliasesOf(*graph);
    const TemplateResolver resolver(runData(state), options);
    // Outputs are resolved before the transaction opens, so an error thrown by a template leaves
    // the database as it was.
    for (const WorkflowOutputDecl& output : graph->outputs()) {
      outputs[output.name] = resolver.resolveString(output.from);
    }
  }
  // Completed and cancelled runs are recorded without an error message, even if the state carries
  // one.
  const bool withError =
      state.status() != WorkflowStatus::completed && state.status() != WorkflowStatus::cancelled;
  const std::optional<std::string> errorMessage =
      withError ? state.errorMessage() : std::optional<std::string>();
  const std::string statusName(toString(state.status()));
  // The run's end and its log line are one commit, so that a stop never
  // leaves an ended run without its line.
  _database.transaction([&] {
    // A claim takes its parked row along, so most runs end with none left:
    // a look by the key spares the delete, which SQLite runs in two passes
    // through a temporary table on this table.
    const bool parkedRows = !_database
                                 .select<int>(
                                     "SELECT 1 FROM workflow_parked_nodes WHERE instance_id = ? "
                                     "LIMIT 1",
                                     {actor.id()}, [](const base::Statement&) { return 1; })
                                 .empty();
    if (parkedRows) {
      _database.remove(tables::workflowParkedNodes(), Where::equals("instance_id", actor.id()));
    }
    WorkflowInstancesCompanion row;
    row.status = statusName;
    row.outputs = std::optional<std::string>(base::dumpCompact(outputs));
    row.errorMessage = errorMessage;
    row.completedAt = std::optional<base::WallTime>(_clock.now());
    // A row that already has this status is not matched. Finalizing the same run again therefore
    // changes no row, keeps the first completion time and, through the return below, writes no
    // second log line.
    const int changed =
        _database.update(tables::workflowInstances(), row.values(),
                         Where::equals("id", actor.id()).andNotIn("status", {statusName}));
    if (changed == 0) return;
    _logger.log(actor.id(), std::string(*logStatus),
                LogEntry{std::nullopt, std::nullopt, std::nullopt, outputs, errorMessage});
  });
}

}  // namespace stenza
