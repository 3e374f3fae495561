/*
 * Starts workflow runs, streams their log events to a listener and reports a run's outcome to a
 * callback. Logger events are filtered by run id and passed to a RunEventStream, which buffers
 * them until someone listens and closes itself after a terminal event. Outcomes are read from the
 * stored row, with the terminal event as a fallback when the row is gone.
 */
#include "stenza/workflow_runner.h"

#include <utility>

#include "stenza/errors.h"
#include "stenza/json_text.h"
#include "stenza/workflow_rows.h"

namespace stenza {

// Accepts one listener for the stream's lifetime. Buffered events are replayed first, and if the
// stream closed before anyone listened, onClosed follows them.
void RunEventStream::listen(Listener onEvent, std::function<void()> onClosed) {
  if (_listener) throw StateError("the run's event stream has a listener already");
  _listener = std::move(onEvent);
  _onClosed = std::move(onClosed);
  std::vector<WorkflowExecutionEvent> buffered = std::exchange(_buffer, {});
  for (const WorkflowExecutionEvent& event : buffered) _listener(event);
  if (_closed && _onClosed) std::exchange(_onClosed, nullptr)();
}

void RunEventStream::add(const WorkflowExecutionEvent& event) {
  if (_closed) return;
  if (_listener) {
    _listener(event);
  } else {
    _buffer.push_back(event);
  }
  // Closing comes after delivery, so the listener sees the terminal event before onClosed runs.
  if (event.isTerminal()) close();
}

// Keeps the buffer, so a later listen() still gets the events. Without a listener, onClosed is
// left for listen() to call.
void RunEventStream::close() {
  if (_closed) return;
  _closed = true;
  _subscription.cancel();
  // Emptying _onClosed before the call makes sure it runs once at most.
  if (_listener && _onClosed) std::exchange(_onClosed, nullptr)();
}

// Unlike close(), this discards buffered events and drops onClosed without calling it.
void RunEventStream::cancel() {
  _subscription.cancel();
  _buffer.clear();
  _closed = true;
  _onClosed = nullptr;
}

// A word that no ending status has gives running.
WorkflowOutcome outcomeOfEvent(const WorkflowExecutionEvent& event) {
  return WorkflowOutcome{statusOfEndLogWord(event.status).value_or(WorkflowStatus::running),
                         event.errorMessage};
}

// A name wins over an id when the text matches both.
std::string WorkflowRunner::resolve(const std::string& nameOrId) {
  if (auto byName = _registry.getByName(nameOrId)) return byName->workflowId;
  if (auto byId = _registry.get(nameOrId)) return byId->workflowId;
  throw ArgumentError("No workflow registered with name or id \"" + nameOrId + "\".");
}

// Gives nullopt when there is no such row. Outputs are decoded only to check that they form a JSON
// object, and anything else throws.
std::optional<WorkflowOutcome> WorkflowRunner::readOutcome(const std::string& instanceId) {
  auto rows = _database.select<WorkflowInstance>(
      "SELECT * FROM workflow_instances WHERE id = ?", {instanceId},
      [](const base::Statement& row) { return WorkflowInstance::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  const WorkflowInstance& row = rows.front();
  if (row.outputs && !decodeJsonText(*row.outputs, "The run's outputs").is_object()) {
    throw StateError("The stored outputs of run " + instanceId + " are not a JSON object");
  }
  return WorkflowOutcome{row.runStatus(), row.errorMessage};
}

WorkflowRunHandle WorkflowRunner::follow(const std::string& instanceId) {
  WorkflowRunHandle handle{instanceId, std::make_shared<RunEventStream>()};
  std::optional<WorkflowOutcome> outcome = readOutcome(instanceId);
  // A run that has ended will log no more, so the caller gets a closed stream without events.
  if (outcome && isTerminal(outcome->status)) {
    handle.events->close();
    return handle;
  }
  // The stream holds this subscription, so a strong pointer in its callback would form a cycle and
  // keep both alive.
  std::weak_ptr<RunEventStream> stream = handle.events;
  handle.events->attach(
      _logger.events().subscribe([stream, instanceId](const WorkflowExecutionEvent& event) {
        auto events = stream.lock();
        if (events && event.instanceId == instanceId) events->add(event);
      }));
  return handle;
}

WorkflowRunHandle WorkflowRunner::runWorkflow(const std::string& nameOrId,
                                              const std::optional<std::string>& correlationKey,
                                              const std::optional<std::string>& idempotencyKey,
                                              const base::Json& inputs) {
  const std::string definitionId = resolve(nameOrId);
  if (idempotencyKey) {
    // A known key follows the earlier run instead of starting another; this call's inputs and
    // correlation key are not used.
    if (auto earlier = _starter.startedBy(*idempotencyKey, definitionId)) return follow(*earlier);
  }
  // Events are delivered after the publishing call returns, so everything
  // the first drive logs reaches the listener once the id is known.
  auto stream = std::make_shared<RunEventStream>();
  // Empty until start() returns, and the callback ignores events while it is. It is shared because
  // the callback outlives this call.
  auto instance = std::make_shared<std::string>();
  std::weak_ptr<RunEventStream> weak = stream;
  stream->attach(_logger.events().subscribe([weak, instance](const WorkflowExecutionEvent& event) {
    auto events = weak.lock();
    if (events && !instance->empty() && event.instanceId == *instance) events->add(event);
  }));
  RunStartRequest request;
  request.definitionId = definitionId;
  request.inputs = inputs;
  request.correlationKey = correlationKey;
  request.idempotencyKey = idempotencyKey;
  *instance = _starter.start(request);
  return WorkflowRunHandle{*instance, stream};
}

// Reads the stored outcome, subscribes, then reads again. A run that is missing or has already
// ended is answered at once, without a subscription.
void WorkflowRunner::awaitWorkflow(const std::string& instanceId, OutcomeCallback done) {
  struct Wait {
    OutcomeCallback done;
    Subscription subscription;
    // May be reached from both the event callback and the second read; taking done out before
    // calling it means it is called once.
    void finish(base::Result<WorkflowOutcome> result) {
      subscription.cancel();
      if (done) std::exchange(done, nullptr)(std::move(result));
    }
  };
  // Turns exceptions from readOutcome into a failed result, so they reach done instead of escaping
  // into the logger's callback.
  auto read = [this, instanceId]() -> base::Result<std::optional<WorkflowOutcome>> {
    try {
      return readOutcome(instanceId);
    } catch (const std::exception& error) {
      return base::fail("invalidOutputs", error.what());
    }
  };
  auto first = read();
  if (!first) return done(tl::unexpected(first.error()));
  if (!*first) return done(base::fail("notFound", "No workflow run has the id " + instanceId));
  if (isTerminal((*first)->status)) return done(**first);

  auto wait = std::make_shared<Wait>();
  wait->done = std::move(done);
  wait->subscription =
      _logger.events().subscribe([wait, read, instanceId](const WorkflowExecutionEvent& event) {
        if (event.instanceId != instanceId || !event.isTerminal()) return;
        auto stored = read();
        if (!stored) return wait->finish(tl::unexpected(stored.error()));
        // The stored row takes precedence over what the event says.
        wait->finish(*stored ? **stored : outcomeOfEvent(event));
      });
  // The run may have ended between the first read and the subscription, and its event would then
  // have been missed. Without this read, done might never be called.
  auto again = read();
  if (!again) return wait->finish(tl::unexpected(again.error()));
  if (*again && isTerminal((*again)->status)) wait->finish(**again);
}

}  // namespace stenza
