/*
 * Brings unfinished workflow runs back to life after a restart. recover() first replays child runs
 * and loops, then prepares shared data for the remaining runs, and then handles them one by one. A
 * run whose actor has a started state gets its timers armed, its signals redelivered and is
 * resumed; any other is started again from its stored row. The shared reads and writes are
 * shortcuts: where one fails, the runs do that work singly. Errors are reported to the observer,
 * and a broken run does not hold up the next.
 */
#include "stenza/instance_recovery.h"

#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "executor/data/date_time_text.h"
#include "stenza/durable_timers.h"
#include "stenza/json_text.h"
#include "stenza/loop_manager.h"
#include "stenza/parked_node_index.h"
#include "stenza/parked_signals.h"
#include "stenza/parked_status.h"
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

// The text must be a number to its last character: "12" gives 12, while "", "12a" and a value too
// large for 64 bits give nothing.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Ids of the unfinished runs, in the order the table yields them.
std::vector<std::string> unfinishedRunIds(WorkflowDatabase& database) {
  return database.select<std::string>(
      "SELECT id FROM workflow_instances WHERE status IN ('running', 'waiting', 'compensating')",
      {}, [](const base::Statement& row) { return row.getText(0); });
}

}  // namespace

// A snapshot of the moment: recover() leaves alone the runs that are not in the set it is given.
std::set<std::string> InstanceRecovery::unfinished(WorkflowDatabase& database) {
  const std::vector<std::string> ids = unfinishedRunIds(database);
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
      // Read after the child runs and loops were handled, so a run that those steps finished is
      // not recovered here.
      rows = unfinishedRunIds(_s.database);
    } catch (const std::exception& error) {
      report("recovery: reading runs", error);
      return;
    }
    // Keeps only the asked-for runs: a run has to be in ids and still be unfinished.
    std::erase_if(rows, [&](const std::string& id) { return ids.count(id) == 0; });
    const std::map<std::string, WorkflowStatePtr> indexed = indexParkedNodes(rows);
    readTimeoutsAhead();
    bool started = false;
    auto recoverAll = [&] {
      started = true;
      for (const std::string& id : rows) {
        // A run missing from the map is passed as null, which tells recoverOne() to write its
        // parked rows itself.
        auto held = indexed.find(id);
        recoverCounted(id, held != indexed.end() ? held->second : nullptr, result);
      }
    };
    try {
      // The pending timers are read once for every run.
      _s.timers.restoringMany(recoverAll);
    } catch (const std::exception& error) {
      // Each run catches its own errors: this is the list failing, or the
      // loop itself.
      report(started ? "recovery: runs" : "recovery: reading timers", error);
      // With no list of timers the body never began, so the runs are recovered without it. Once
      // begun it is not repeated, as that would recover runs twice.
      if (!started) recoverAll();
    }
  });
  // What was read ahead holds for this pass only.
  _timeouts.reset();
  return result;
}

void InstanceRecovery::recoverCounted(const std::string& id, const WorkflowStatePtr& indexed,
                                      RecoveryReport& result) {
  try {
    const Outcome outcome = recoverOne(id, indexed);
    (outcome == Outcome::resumed ? result.resumed : result.restarted).push_back(id);
  } catch (const StartFailed& error) {
    // Only a run that could not start has its row marked failed. After other errors the row keeps
    // its status, so a later recovery can find the run again.
    result.failed.push_back(id);
    report("recovery: restart", error);
    failRow(id, std::string("Could not start after restart: ") + error.what());
  } catch (const std::exception& error) {
    result.failed.push_back(id);
    report("recovery: run", error);
  }
}

// Reads the open timeouts of all runs at once. The member is set only after all three reads
// succeed, so a partial result is not used and rearmOpenTimeouts() falls back to reading per run.
void InstanceRecovery::readTimeoutsAhead() {
  _timeouts.reset();
  try {
    auto ahead = std::make_unique<TimeoutsAhead>(_s.database);
    ahead->waits = _s.waits.openTimeoutsByRun();
    ahead->approvals = _s.approvals.openTimeoutsByRun();
    ahead->callbacks = _s.callbacks.openTimeoutsByRun();
    _timeouts = std::move(ahead);
  } catch (const std::exception&) {
    // Each run reads its own rows.
  }
}

void InstanceRecovery::rearmOpenTimeouts(const std::string& id) {
  // Once a write is noted, the rows read ahead may be out of date, so this run's rows are read
  // afresh.
  if (!_timeouts || _timeouts->written.written()) {
    _s.waits.rearmOpen(id);
    _s.approvals.rearmOpen(id);
    _s.callbacks.rearmOpen(id);
    return;
  }
  const auto rearm = [&](ParkedSignalManager& manager,
                         const ParkedSignalManager::OpenTimeouts& ahead) {
    auto rows = ahead.find(id);
    // A run without an entry had no open timeouts when the rows were read.
    if (rows != ahead.end()) manager.rearm(rows->second);
  };
  rearm(_s.waits, _timeouts->waits);
  rearm(_s.approvals, _timeouts->approvals);
  rearm(_s.callbacks, _timeouts->callbacks);
}

// Writes the parked rows of many runs in one go and returns the state each was written from.
// recoverOne() compares that state with the current one to see whether the rows still hold.
std::map<std::string, WorkflowStatePtr> InstanceRecovery::indexParkedNodes(
    const std::vector<std::string>& ids) {
  std::map<std::string, WorkflowStatePtr> states;
  std::vector<WorkflowParkedNodeIndex::Run> runs;
  // The runs hold raw pointers, so the actors and states are kept here until rewriteAll() has
  // finished.
  std::vector<WorkflowActorPtr> actors;
  for (const std::string& id : ids) {
    try {
      WorkflowActorPtr actor = _s.actors.getStarted(id);
      if (!actor->hasState()) continue;
      WorkflowStatePtr state = actor->currentState();
      // Runs without a started state are left out; recoverOne() starts them again.
      if (state->status() == WorkflowStatus::notStarted) continue;
      runs.push_back({id, actor->graph().get(), &state->parkedNodes()});
      states.emplace(id, std::move(state));
      actors.push_back(std::move(actor));
    } catch (const std::exception&) {
      // The run's own recovery meets the error again and reports it.
    }
  }
  try {
    // On failure the returned map is empty, so each run finds no indexed state and writes its own
    // rows.
    _s.parkedIndex.rewriteAll(runs);
  } catch (const std::exception&) {
    // Each run's recovery writes its rows alone and reports its own failure.
    return {};
  }
  return states;
}

InstanceRecovery::Outcome InstanceRecovery::recoverOne(const std::string& id,
                                                       const WorkflowStatePtr& indexed) {
  WorkflowActorPtr actor = _s.actors.getStarted(id);
  if (!actor->hasState() || actor->currentState()->status() == WorkflowStatus::notStarted) {
    // The start command is queued before resume() is called on the run.
    restart(id);
    _s.engine.resume(id);
    return Outcome::restarted;
  }
  // The pointers are compared, so a null indexed state, meaning a run left out of the bulk write,
  // also leads to a rewrite.
  const WorkflowStatePtr state = actor->currentState();
  // A run another run's recovery moved since its rows were written is
  // written again from where it is now.
  if (indexed != state) {
    _s.parkedIndex.rewrite(id, actor->graph().get(), state->parkedNodes());
  }
  // Timers come back before signals are redelivered and the run resumes. Under restoring() a timer
  // that is still stored keeps its due time.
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
    // Thrown inside the try block, so a missing run or definition ends up as StartFailed like
    // other start errors.
    if (rows.empty()) throw StateError("run " + id + " no longer exists");
    const WorkflowInstance& run = rows.front();
    auto graphs = _s.database.select<std::string>(
        "SELECT graph FROM workflow_definitions WHERE id = ?", {run.definitionId},
        [](const base::Statement& row) { return row.getText(0); });
    if (graphs.empty()) throw StateError("definition " + run.definitionId + " no longer exists");
    base::Json inputs = base::Json::object();
    // Missing inputs, or stored ones that are not an object, become an empty object.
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
    // If the actor has state after all, the start took hold. The error is then passed on
    // unchanged, and recoverCounted() does not mark the row failed.
    if (actor->hasState()) throw;
    throw StartFailed(displayedError(error));
  }
}

// Retries and delays are rebuilt from the parked entries; the timeouts of waits, approvals and
// callbacks come from their managers' rows.
void InstanceRecovery::rearmTimers(const std::string& id, const WorkflowState& state) {
  for (const auto& [node, entry] : state.parkedNodes()) {
    const ParkedKind kind = parkedKindOf(entry);
    const std::optional<std::string> token = entryText(entry, "token");
    if (kind == ParkedKind::retry) {
      // A retry's token is its attempt number as text. Without a readable number the timer's id
      // cannot be rebuilt, so the entry is skipped.
      const std::optional<std::int64_t> attempt = token ? wholeNumber(*token) : std::nullopt;
      if (!attempt) continue;
      // A retry without a stored time is due now.
      const base::WallTime fireAt =
          detail::storedTimeMember(entry, "fireAt").value_or(_s.clock.now());
      _s.retries.scheduleRetry(id, node, *attempt, fireAt);
      continue;
    }
    // A delay's timer whose one fire failed before the stop would be lost
    // for good; storing it again under its own id replaces a live one.
    if (kind == ParkedKind::delay && token) {
      // A delay without a stored end time gets no timer here.
      if (std::optional<base::WallTime> until = detail::storedTimeMember(entry, "until")) {
        _s.delays.schedule(*token, *until, id, node);
      }
    }
  }
  rearmOpenTimeouts(id);
}

// Fetches in one query how the token stands in five tables. A signal row that does not exist reads
// as null and becomes an empty status, which is different from a row with some status.
InstanceRecovery::SignalRows InstanceRecovery::signalRowsOf(const std::string& token) {
  auto found = _s.database.select<SignalRows>(
      "SELECT (SELECT status FROM workflow_wait_states WHERE id = ?1), "
      "(SELECT event_type FROM workflow_wait_states WHERE id = ?1), "
      "(SELECT status FROM workflow_pending_approvals WHERE id = ?1), "
      "(SELECT status FROM workflow_callback_states WHERE id = ?1), "
      "EXISTS (SELECT 1 FROM workflow_subworkflow_links WHERE child_instance_id = ?1), "
      "EXISTS (SELECT 1 FROM workflow_loop_states WHERE id = ?1)",
      {token}, [](const base::Statement& row) {
        const auto status = [&row](int column) -> std::optional<ParkedStatus> {
          if (row.isNull(column)) return std::nullopt;
          return parkedStatusByName(row.getText(column));
        };
        return SignalRows{status(0), row.getOptionalText(1), status(2),
                          status(3), row.getInt(4) != 0,     row.getInt(5) != 0};
      });
  return found.empty() ? SignalRows{} : found.front();
}

// Covers signals whose row already stands at a resuming status while the node is still active: the
// resume is sent again for each active node.
void InstanceRecovery::redeliverConsumed(const std::string& id, const WorkflowState& state) {
  const NodeList active = state.activeNodes();
  for (const std::string& node : active) {
    std::string token = state.activationIdOf(node);
    if (const base::Json* parked = state.parkedNodes().find(node)) {
      // The token in the parked entry takes precedence over the node's activation id.
      if (std::optional<std::string> held = entryText(*parked, "token")) token = *held;
    }
    redeliverToken(token);
  }
  (void)id;
}

void InstanceRecovery::redeliverToken(const std::string& token) {
  // One read tells which signal rows of the token exist and how they stand;
  // only a step that may dispatch makes the next steps read afresh, since
  // nothing else changes the rows in between.
  SignalRows rows = signalRowsOf(token);
  bool stale = false;
  // Reads again only when a step has dispatched since the last read. Steps must go through this
  // function, and those that dispatch must set stale.
  auto current = [&]() -> const SignalRows& {
    if (stale) rows = signalRowsOf(token);
    stale = false;
    return rows;
  };
  const auto resumes = [](const ParkedSignalManager& manager,
                          const std::optional<ParkedStatus>& status) {
    // An absent row has no status and does not resume.
    return status && manager.resumesOn(*status);
  };
  if (resumes(_s.waits, current().wait)) {
    _s.waits.dispatchResume(token);
    stale = true;
  }
  if (resumes(_s.approvals, current().approval)) {
    _s.approvals.dispatchResume(token);
    stale = true;
  }
  if (resumes(_s.callbacks, current().callback)) {
    _s.callbacks.dispatchResume(token);
    stale = true;
  }
  if (current().link) {
    _s.children.redeliverResolved(token);
    stale = true;
  }
  if (current().loop) {
    _s.loops.advance(token, true);
    stale = true;
  }
  // Calling current() first refreshes rows, so the event type belongs to the same read as the
  // status. Only an open wait for a "callback" event goes on.
  if (current().wait != WaitStateManager::kOpen || rows.waitEvent != "callback") return;
  std::optional<WorkflowWaitState> wait = _s.waits.rowById(token);
  // The full row is read for its correlation key, and its status and event type are checked again
  // on that fresh copy.
  if (wait && wait->parkedStatus() == WaitStateManager::kOpen && wait->eventType == "callback") {
    // If the callback's body was already delivered while this wait stayed open, it is handed to
    // the wait now.
    if (std::optional<base::Json> body = _s.callbacks.deliveredBody(wait->correlationKey)) {
      _s.waits.deliverEvent(*body, wait->correlationKey, "callback");
    }
  }
}

// Marks the run failed first and logs it second, so a failing log does not undo the status. Errors
// are only reported, which lets the recovery go on to the next run.
void InstanceRecovery::failRow(const std::string& id, const std::string& message) {
  try {
    WorkflowInstancesCompanion row;
    row.status = std::string(toString(WorkflowStatus::failed));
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
