#include "stenza/instance_recovery.h"

#include <charconv>

#include "executor/data/date_time_text.h"
#include "stenza/durable_timers.h"
#include "stenza/json_text.h"
#include "stenza/loop_manager.h"
#include "stenza/parked_node_index.h"
#include "stenza/parked_signals.h"
#include "stenza/schema.h"
#include "stenza/secret_scope.h"
#include "stenza/subworkflow_manager.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

// An error as the engine shows it: a state error reads "Bad state: ...".
std::string displayedError(const std::exception& error) {
  if (dynamic_cast<const StateError*>(&error) != nullptr) {
    return std::string("Bad state: ") + error.what();
  }
  return error.what();
}

std::optional<std::string> entryText(const base::Json& entry, const char* key) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::set<std::string> InstanceRecovery::unfinished(WorkflowDatabase& database) {
  auto ids = database.select<std::string>(
      "SELECT id FROM workflow_instances WHERE status IN ('running', 'waiting', 'compensating')",
      {}, [](const base::Statement& row) { return row.getText(0); });
  return std::set<std::string>(ids.begin(), ids.end());
}

void InstanceRecovery::report(std::string_view where, const std::exception& error) {
  try {
    _s.observer.onError(where, error);
  } catch (...) {
    // An observer that fails must not stop the recovery.
  }
}

RecoveryReport InstanceRecovery::recover(const std::set<std::string>& ids) {
  RecoveryReport result;
  _s.engine.duringRecovery([&] {
    try {
      _s.children.replay(ids);
    } catch (const std::exception& error) {
      report("recovery: child runs", error);
    }
    try {
      _s.loops.boot(ids);
    } catch (const std::exception& error) {
      report("recovery: loops", error);
    }
    std::vector<std::string> rows;
    try {
      rows = _s.database.select<std::string>(
          "SELECT id FROM workflow_instances WHERE status IN ('running', 'waiting', "
          "'compensating')",
          {}, [](const base::Statement& row) { return row.getText(0); });
    } catch (const std::exception& error) {
      report("recovery: reading runs", error);
      return;
    }
    for (const std::string& id : rows) {
      if (ids.count(id) == 0) continue;
      try {
        const Outcome outcome = recoverOne(id);
        (outcome == Outcome::resumed ? result.resumed : result.restarted).push_back(id);
      } catch (const StartFailed& error) {
        result.failed.push_back(id);
        report("recovery: restart", error);
        failRow(id, std::string("Could not start after restart: ") + error.what());
      } catch (const std::exception& error) {
        result.failed.push_back(id);
        report("recovery: run", error);
      }
    }
  });
  return result;
}

InstanceRecovery::Outcome InstanceRecovery::recoverOne(const std::string& id) {
  WorkflowActorPtr actor = _s.actors.getStarted(id);
  if (!actor->hasState() || actor->currentState()->status() == WorkflowStatus::notStarted) {
    restart(id);
    _s.engine.resume(id);
    return Outcome::restarted;
  }
  const WorkflowStatePtr state = actor->currentState();
  _s.parkedIndex.rewrite(id, actor->graph().get(), state->parkedNodes());
  _s.timers.restoring([&] { rearmTimers(id, *state); });
  if (state->journalVersion() > 1) redeliverConsumed(id, *state);
  _s.engine.resume(id);
  return Outcome::resumed;
}

void InstanceRecovery::restart(const std::string& id) {
  try {
    auto rows = _s.database.select<WorkflowInstance>(
        "SELECT * FROM workflow_instances WHERE id = ?", {id},
        [](const base::Statement& row) { return WorkflowInstance::fromRow(row); });
    if (rows.empty()) throw StateError("run " + id + " no longer exists");
    const WorkflowInstance& run = rows.front();
    auto graphs = _s.database.select<std::string>(
        "SELECT graph FROM workflow_definitions WHERE id = ?", {run.definitionId},
        [](const base::Statement& row) { return row.getText(0); });
    if (graphs.empty()) throw StateError("definition " + run.definitionId + " no longer exists");
    base::Json inputs = base::Json::object();
    if (run.inputs) inputs = decodeJsonText(*run.inputs, "The run's stored inputs");
    if (!inputs.is_object()) inputs = base::Json::object();
    // Inputs that hold secret references stay secret inputs, as at the
    // first start, so they are expanded (or refused) where used.
    std::vector<std::string> secretInputs;
    for (const auto& [name, value] : inputs.items()) {
      if (SecretScope::hasReference(value)) secretInputs.push_back(name);
    }
    _s.engine.enqueue(id, std::make_shared<StartWorkflow>(id, run.definitionId, graphs.front(),
                                                          inputs, std::move(secretInputs)));
  } catch (const std::exception& error) {
    WorkflowActorPtr actor = _s.actors.getStarted(id);
    if (actor->hasState()) throw;
    throw StartFailed(displayedError(error));
  }
}

void InstanceRecovery::rearmTimers(const std::string& id, const WorkflowState& state) {
  for (const auto& [node, entry] : state.parkedNodes()) {
    const std::optional<std::string> kind = entryText(entry, "kind");
    const std::optional<std::string> token = entryText(entry, "token");
    if (kind == "retry") {
      const std::optional<std::int64_t> attempt = token ? wholeNumber(*token) : std::nullopt;
      if (!attempt) continue;
      const base::WallTime fireAt =
          detail::storedTimeMember(entry, "fireAt").value_or(_s.clock.now());
      _s.retries.scheduleRetry(id, node, *attempt, fireAt);
      continue;
    }
    // A delay's timer whose one fire failed before the stop would be lost
    // for good; storing it again under its own id replaces a live one.
    if (kind == "delay" && token) {
      if (std::optional<base::WallTime> until = detail::storedTimeMember(entry, "until")) {
        _s.delays.schedule(*token, *until, id, node);
      }
    }
  }
  _s.waits.rearmOpen(id);
  _s.approvals.rearmOpen(id);
  _s.callbacks.rearmOpen(id);
}

void InstanceRecovery::redeliverConsumed(const std::string& id, const WorkflowState& state) {
  const NodeList active = state.activeNodes();
  for (const std::string& node : active) {
    std::string token = state.activationIdOf(node);
    if (const base::Json* parked = state.parkedNodes().find(node)) {
      if (std::optional<std::string> held = entryText(*parked, "token")) token = *held;
    }
    _s.waits.dispatchResume(token);
    _s.approvals.dispatchResume(token);
    _s.callbacks.dispatchResume(token);
    _s.children.redeliverResolved(token);
    _s.loops.advance(token, true);
    std::optional<WorkflowWaitState> wait = _s.waits.rowById(token);
    if (wait && wait->status == WaitStateManager::kOpen && wait->eventType == "callback") {
      if (std::optional<base::Json> body = _s.callbacks.deliveredBody(wait->correlationKey)) {
        _s.waits.deliverEvent(*body, wait->correlationKey, "callback");
      }
    }
  }
  (void)id;
}

void InstanceRecovery::failRow(const std::string& id, const std::string& message) {
  try {
    WorkflowInstancesCompanion row;
    row.status = std::string("failed");
    row.errorMessage = std::optional<std::string>(message);
    row.completedAt = std::optional<base::WallTime>(_s.clock.now());
    _s.database.update(tables::workflowInstances(), row.values(), Where::equals("id", id));
    LogEntry entry;
    entry.errorMessage = message;
    _s.logger.log(id, "failed", entry);
  } catch (const std::exception& error) {
    report("recovery: failing a run", error);
  }
}

}  // namespace stenza
