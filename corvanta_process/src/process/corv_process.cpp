/*
 * Turns record events into workflow runs and the questions of those runs into inbox messages, all
 * on one run loop. A repeating timer calls step(), which syncs the registered workflows when the
 * model's version changed, starts runs for pending events batch by batch, then settles questions
 * and now and then prunes. A step may span several loop turns, so _stepping stays set between them
 * and further calls are counted, not nested. Executors and posted batches reach the process
 * through a shared Hook whose pointer is nulled on closing, so late calls find nothing. sync()
 * fills _names and _automations, which starting and the run views look workflows up in.
 */
#include "corvanta_process/corv_process.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_process/automation_graphs.h"
#include "corvanta_process/executors.h"
#include "stenza/definition_status.h"
#include "stenza/definition_validator.h"
#include "stenza/parked_signals.h"
#include "stenza/runtime_lock.h"
#include "stenza/workflow_starter.h"

namespace corvanta {

using base::Json;

namespace {

// The open questions a step looks at.
constexpr std::int64_t kOpenQuestions = 1000;

bool isLowerWordChar(char c) { return (c >= 'a' && c <= 'z') || base::isAsciiDigit(c); }

}  // namespace

// Reads details of the form "order/42 order.confirm" as entity order, record 42 and automation
// order.confirm. Absent details count as empty text, and whatever does not fit gives nullopt,
// which settleAsks() takes as a question to pass over.
std::optional<ApprovalAbout> approvalAbout(const std::optional<std::string>& details) {
  const std::string whole = details.value_or("");
  // The views below point into whole, so it has to stay a named local for as long as they are
  // read.
  const std::string_view text = base::trimUnicodeSpace(whole);
  const std::size_t slash = text.find('/');
  const std::size_t space = text.find(' ');
  // The first space must come after the first slash, or the length computed for the record would
  // wrap around. In "order/42 order.confirm" the slash is at 5 and the space at 8, which leaves 8
  // - 5 - 1 = 2 characters, "42".
  if (slash == std::string_view::npos || space == std::string_view::npos || space < slash) {
    return std::nullopt;
  }
  const std::string_view entity = text.substr(0, slash);
  const std::string_view record = text.substr(slash + 1, space - slash - 1);
  const std::string_view automation = text.substr(space + 1);
  if (entity.empty() || !(entity[0] >= 'a' && entity[0] <= 'z')) return std::nullopt;
  for (char c : entity) {
    if (!isLowerWordChar(c) && c != '_') return std::nullopt;
  }
  // Eighteen digits at most stay below the limit of a signed 64-bit number, so std::stoll cannot
  // go out of range. Signs are refused by the digit check; leading zeros pass, so "007" gives 7.
  if (record.empty() || record.size() > 18) return std::nullopt;
  for (char c : record) {
    if (!base::isAsciiDigit(c)) return std::nullopt;
  }
  if (automation.empty()) return std::nullopt;
  for (char c : automation) {
    if (!isLowerWordChar(c) && c != '_' && c != '.') return std::nullopt;
  }
  return ApprovalAbout{std::string(entity), std::stoll(std::string(record)),
                       std::string(automation)};
}

// The executors need their callbacks before there is a process to call, so the callbacks share a
// hook that is filled in only once the runtime has booted. Until then a start through it throws
// and a write notice is dropped. An exception from booting goes to the caller.
std::unique_ptr<CorvProcess> CorvProcess::start(CorvantaApp& app, base::RunLoop& loop) {
  auto hook = std::make_shared<Hook>();
  RunStarterSource starter = [hook] {
    return [hook](const std::string& workflow, const Json& inputs, const std::string& correlation,
                  const std::string& idempotency) {
      if (hook->process == nullptr) throw std::logic_error("the automation process is closed");
      hook->process->startOne(workflow, inputs, correlation, idempotency);
    };
  };
  WroteNotifier wrote = [hook] {
    if (hook->process != nullptr) hook->process->notifyWrote();
  };
  auto runtime = stenza::WorkflowRuntime::boot(std::filesystem::path(app.folder()) / "workflow",
                                               corvExecutors(app, starter, wrote), loop);
  std::unique_ptr<CorvProcess> process(new CorvProcess(app, loop, std::move(runtime), hook));
  hook->process = process.get();
  // The first step runs here, before the timer exists, so the caller gets a process that has
  // already tried to sync. Its standard exceptions end up in the problem list and do not make
  // start() fail.
  process->step();
  CorvProcess* self = process.get();
  // The raw pointer holds because close(), which the destructor also calls, cancels the timer.
  process->_timer = loop.startRepeating(kStepInterval, [self] { self->step(); });
  return process;
}

CorvProcess::CorvProcess(CorvantaApp& app, base::RunLoop& loop,
                         std::unique_ptr<stenza::WorkflowRuntime> runtime,
                         std::shared_ptr<Hook> hook)
    : _app(app),
      _loop(loop),
      _runtime(std::move(runtime)),
      _hook(std::move(hook)),
      _human(app),
      _messaging(app),
      _wrote(loop) {}

CorvProcess::~CorvProcess() {
  try {
    close();
  } catch (...) {
    // Closing on destruction is best effort; close() reports to callers.
  }
  // Set again in case close() threw before it got that far: the executors' callbacks may still
  // hold the hook and test this pointer.
  _hook->process = nullptr;
}

// Each call made while a step is under way is owed one full step afterwards: two ticks during a
// long drain give two more steps, run one after the other by endStep().
void CorvProcess::step() {
  if (_stepping) {
    ++_stepsQueued;
    return;
  }
  _stepping = true;
  runStep();
}

// The first part of a step: import check and sync. If it throws, the step ends before any event is
// drained, so events are not matched against workflows that failed to sync.
void CorvProcess::runStep() {
  if (_closed) return endStep();
  try {
    // Everything a step does reads or writes what an import holds: the
    // events stay pending and the deferred visits wait until it has ended.
    // The screens say that the automations wait: they hear when it starts
    // and when it ends as they hear of a write.
    const bool waiting = _app.importRunning();
    // Listeners are told only when the state flips; without the comparison every step would send a
    // notice.
    if (waiting != _waitingForImport) {
      _waitingForImport = waiting;
      notifyWrote();
    }
    if (_waitingForImport) return endStep();
    if (_syncedVersion != _app.version()) sync();
  } catch (const std::exception& error) {
    problem(error.what());
    return endStep();
  }
  continueStep();
}

// Handles one batch per turn of the loop and posts itself again as long as a batch found events.
// The last batch is therefore one that read an empty list, and only then does the rest of the step
// run. _stepping stays set across the turns.
void CorvProcess::continueStep() {
  if (_closed) return endStep();
  try {
    if (drainBatch().second) {
      // The posted call holds the hook weakly and tests its pointer, so a process closed or
      // destroyed between two batches is not touched.
      std::weak_ptr<Hook> hook = _hook;
      _loop.post([hook] {
        if (auto alive = hook.lock(); alive && alive->process != nullptr) {
          alive->process->continueStep();
        }
      });
      return;
    }
    // The visits an import held back, in the order they came due, after
    // the events that were pending.
    if (_runtime->engine().hasDeferred()) _runtime->engine().runDeferred();
    // Comes after the batches, so a question that a run just started has already opened is posted
    // within the same step.
    settleAsks();
    const base::WallTime now = _app.clock().now();
    if (!_prunedAt || now - *_prunedAt >= kPruneInterval) {
      // Noted before pruning, so a prune that throws waits out the interval instead of failing
      // again on every step.
      _prunedAt = now;
      prune();
    }
  } catch (const std::exception& error) {
    problem(error.what());
  }
  endStep();
}

// Ends a step on every path, early returns included. A queued step starts at once with _stepping
// still set; after closing, the queued ones are dropped.
void CorvProcess::endStep() {
  if (_stepsQueued > 0 && !_closed) {
    --_stepsQueued;
    return runStep();
  }
  _stepsQueued = 0;
  _stepping = false;
}

// The order matters: the timer goes first, and the hook is emptied before the runtime shuts down,
// so an executor still active during shutdown can neither start a run nor send a notice. A second
// call does nothing.
void CorvProcess::close() {
  if (_closed) return;
  if (_timer) _loop.cancel(*_timer);
  _timer.reset();
  _closed = true;
  _listeners.clear();
  _wrote.close();
  _hook->process = nullptr;
  _runtime->shutdown();
}

void CorvProcess::listenWrote(std::function<void()> listener) {
  _listeners.push_back(
      _wrote.subscribe([listener = std::move(listener)](const AutomationsWrote&) { listener(); }));
}

void CorvProcess::notifyWrote() {
  if (!_wrote.isClosed()) _wrote.publish(AutomationsWrote{});
}

void CorvProcess::problem(const std::string& text) {
  if (_problems.size() >= kMaxProblems) _problems.erase(_problems.begin());
  _problems.push_back(text);
}

// Brings the registry in line with the model: registers new or changed graphs, keeps equal ones
// and retires those the model no longer gives.
void CorvProcess::sync() {
  // Read before the refresh, so a change that lands during the sync leaves an older version noted
  // and the next step syncs again.
  const std::int64_t version = _app.version();
  _app.refresh();
  const Json built = automationGraphs(_app.model());
  stenza::WorkflowRegistry& registry = _runtime->registry();
  std::map<std::string, stenza::RegisteredWorkflow> byName;
  _automations.clear();
  _names.clear();
  for (stenza::RegisteredWorkflow& workflow : registry.list()) {
    if (!workflow.metadata || !workflow.metadata->is_object()) continue;
    const Json& metadata = *workflow.metadata;
    // Workflows of another source stay out of byName, so the retiring loop at the end cannot touch
    // them. Retired ones of our own are kept, which lets their old runs still be named.
    if (metadata.value("source", Json()) != "corvanta") continue;
    _automations[workflow.workflowId] =
        metadata.value("entity", std::string()) + "." + metadata.value("automation", std::string());
    _names[workflow.workflowId] = workflow.workflowName;
    // Has to come last, since metadata refers into the workflow that is moved away here.
    byName.insert_or_assign(workflow.workflowName, std::move(workflow));
  }
  for (const auto& [name, definition] : built.items()) {
    const std::string text = base::dumpCompact(definition);
    auto existing = byName.find(name);
    const bool known = existing != byName.end();
    // Compares whole texts, so building the same model twice must give the same key order. A
    // retired workflow whose automation came back has equal text but is registered again, because
    // it is not active.
    if (known && existing->second.graph == text &&
        existing->second.definitionStatus() == stenza::DefinitionStatus::active) {
      continue;
    }
    const std::string description = definition.value("description", std::string());
    // A definition with findings is reported and skipped. An earlier registration under that name
    // stays as it is, since the name is still among the built ones and so is not retired below.
    const stenza::ValidationFindings findings = _runtime->validateDefinitionJson(definition);
    if (!findings.empty()) {
      std::string errors;
      for (const auto& finding : findings) {
        errors += (errors.empty() ? "" : "; ") + finding.toString();
      }
      problem(name + " (" + description + "): " + errors);
      continue;
    }
    stenza::WorkflowRegistration registration;
    registration.name = name;
    registration.graph = text;
    registration.description = description;
    // Passing the stored id keeps a changed automation under the id its runs and the two maps
    // already use.
    if (known) registration.workflowId = existing->second.workflowId;
    registration.metadata = definition.at("metadata");
    const stenza::RegisteredWorkflow registered = registry.registerWorkflow(registration);
    const Json& metadata = definition.at("metadata");
    _automations[registered.workflowId] = metadata.at("entity").get<std::string>() + "." +
                                          metadata.at("automation").get<std::string>();
    _names[registered.workflowId] = name;
  }
  for (const auto& [name, workflow] : byName) {
    // Pausing a scheduled automation ends here for its tick workflow, which is then no longer
    // built, while its main workflow stays.
    if (!built.contains(name) && workflow.definitionStatus() != stenza::DefinitionStatus::retired) {
      registry.setStatus(workflow.workflowId,
                         std::string(stenza::toString(stenza::DefinitionStatus::retired)));
    }
  }
  // Set last, so a sync that throws part-way is tried again by the next step.
  _syncedVersion = version;
}

// Drains to the end within this one call, without giving the loop a turn between batches as
// continueStep() does.
std::int64_t CorvProcess::drain() {
  std::int64_t started = 0;
  for (;;) {
    const auto [batch, pending] = drainBatch();
    started += batch;
    if (!pending) return started;
  }
}

// Returns the starts made and whether events were pending when the batch began, not whether some
// are left. A batch that handled everything still returns true.
std::pair<std::int64_t, bool> CorvProcess::drainBatch() {
  const std::vector<RecordEvent> events = _app.pendingEvents();
  const auto began = _app.clock().steadyNow();
  std::int64_t started = 0;
  // The handled events are marked in one write transaction per batch, with
  // the runs their chains were given, also when a start fails half-way:
  // their runs are started already, and a run asked for again under its
  // idempotency key starts nothing new. Events left unmarked are counted
  // again when they come back.
  std::vector<std::int64_t> handled;
  std::map<std::string, std::int64_t> chainRuns;
  // Reads a chain's stored count once and then counts in memory, because nothing is written back
  // before the batch ends. The reference stays valid as map entries do not move on insertion.
  const auto runsOf = [&](const std::string& chain) -> std::int64_t& {
    auto found = chainRuns.find(chain);
    if (found == chainRuns.end()) found = chainRuns.emplace(chain, _app.chainRuns(chain)).first;
    return found->second;
  };
  // Holds counts only of events handled in full. If a chain stands at 3 and the second of an
  // event's two starts throws, chainRuns says 5 but 3 is what stays stored, and the event counts
  // from 3 again when it returns.
  std::map<std::string, std::int64_t> counted;
  const auto markHandled = [&] {
    if (handled.empty()) return;
    _app.locked([&] {
      for (std::int64_t seq : handled) _app.markEventDone(seq);
      for (const auto& [chain, runs] : counted) _app.setChainRuns(chain, runs);
    });
  };
  try {
    for (const RecordEvent& event : events) {
      if (event.fires) {
        const std::string chain = eventChain(event.chain, event.seq);
        for (const Automation& automation : matching(event)) {
          // Raised before the limit is checked, so the place includes the run about to start: from
          // a stored 4, three matching automations get 5, 6 and 7, even if some are then skipped.
          const ChainPlace place = placeOfEvent(event, ++runsOf(chain));
          const std::optional<ChainStop> stop = chainStop(place);
          // Past a limit, one run of each automation is started to be
          // refused, so that its run view says why; the others start none.
          if (stop && stoppedBefore(chain, automation)) continue;
          // The correlation key, such as "order/42", is what watchRuns() filters on. The
          // idempotency key, such as "evt-12-a4", names event and automation, so two automations
          // on one event do not collide.
          startOne(workflowName(automation), runInputs(event, place),
                   event.entity + "/" + std::to_string(event.record),
                   "evt-" + std::to_string(event.seq) + "-" + automation.id);
          ++started;
          // Told after the start: the notice makes stoppedBefore() true, so posting it first would
          // lose the refused run if the start threw.
          if (stop) tellStopped(event, chain, automation, *stop);
        }
        if (chainRuns.contains(chain)) counted[chain] = chainRuns[chain];
      }
      // Reached also by events that do not fire or match nothing; they are marked so that they do
      // not come back.
      handled.push_back(event.seq);
      // Runs are started as they come, each with its first steps: past the
      // turn's time the rest waits for the next batch, so that a chain of
      // automations never keeps the screens waiting long.
      if (started > 0 && _app.clock().steadyNow() - began >= kBatchTime) break;
    }
  } catch (...) {
    markHandled();
    throw;
  }
  markHandled();
  return {started, !events.empty()};
}

std::string CorvProcess::stopKey(const std::string& chain, const Automation& automation) {
  return "stop-" + chain + "-" + automation.id;
}

// The posted notice itself is the record of a stop; no flag is kept in the process.
bool CorvProcess::stoppedBefore(const std::string& chain, const Automation& automation) {
  return _messaging.messageByKey(stopKey(chain, automation)).has_value();
}

void CorvProcess::tellStopped(const RecordEvent& event, const std::string& chain,
                              const Automation& automation, ChainStop stop) {
  const Entity* entity = _app.model().entity(event.entity);
  if (entity == nullptr) return;
  // The record may be gone by now. The title is then made from its id alone and the notice carries
  // no link to it.
  const std::optional<RowData> row = _human.get(entity->name, event.record);
  const std::string title = _human.titleOf(*entity, row ? row->values : Json{{"id", event.record}});
  PostOptions options;
  if (row) {
    options.entity = entity->name;
    options.record = event.record;
  }
  options.key = stopKey(chain, automation);
  _messaging.post("Stopped " + entity->name + "." + automation.name + " on " + title + ": " +
                      chainStopReason(stop),
                  "notice", automationActor(*entity, automation), options);
  notifyWrote();
}

std::vector<Automation> CorvProcess::matching(const RecordEvent& event) {
  _app.refresh();
  const Entity* found = _app.model().entity(event.entity);
  if (found == nullptr) return {};
  // A copy, so a model reloaded while a condition is evaluated cannot pull the automations from
  // under the loop.
  const Entity entity = *found;
  std::vector<Automation> out;
  for (const Automation& automation : entity.automations) {
    if (automation.paused) continue;
    const bool fits = automation.on == AutomationEvent::Created   ? event.event == "created"
                      : automation.on == AutomationEvent::Updated ? event.event == "updated"
                      : automation.on == AutomationEvent::EnteredState
                          ? event.event == "entered_state" && event.state == automation.state
                          : false;
    // An automation does not fire on its own writes. Two that set each other off are not caught
    // here but by the chain limits in drainBatch().
    if (!fits || event.actor == automationActor(entity, automation)) continue;
    if (formulaSet(automation.when)) {
      try {
        if (!_human.holds(entity.name, event.record, automation.when)) continue;
      } catch (const FormulaError& error) {
        // A condition that no longer compiles must not hold up every later
        // event: it is reported once and the automation does not fire.
        const std::string text = workflowName(automation) + ": " + error.what();
        // The text includes the error, so the same automation is reported again once it fails in a
        // different way.
        if (_reported.insert(text).second) problem(text);
        continue;
      }
    }
    out.push_back(automation);
  }
  return out;
}

// Looks the name up in what sync() registered, then in the registry itself. Refused inputs and
// retired workflows are dealt with here; other exceptions reach the caller and end a batch early.
void CorvProcess::startOne(const std::string& workflow, const Json& inputs,
                           const std::string& correlationKey, const std::string& idempotencyKey) {
  bool registered = false;
  for (const auto& [id, name] : _names) registered = registered || name == workflow;
  if (!registered && _runtime->registry().getByName(workflow)) registered = true;
  if (!registered) {
    // A definition that was refused (or never registered) must not hold up
    // every later event: it is reported once and the event goes on.
    const std::string text = workflow + ": no workflow is registered for this automation";
    if (_reported.insert(text).second) problem(text);
    return;
  }
  try {
    _runtime->runWorkflow(workflow, correlationKey, idempotencyKey, inputs);
  } catch (const stenza::WorkflowValidationException& error) {
    problem(workflow + ": " + error.what());
  } catch (const stenza::WorkflowDefinitionRetired&) {
    // A removed automation's runs are not started; nothing to report.
  }
}

std::map<std::string, CorvProcess::RunWaits> CorvProcess::runWaits(
    const std::vector<std::string>& instances) {
  // One statement per few hundred runs rather than a summary per run: a
  // step looks at up to a thousand questions every second.
  constexpr std::size_t kChunk = 400;
  std::map<std::string, RunWaits> out;
  for (std::size_t from = 0; from < instances.size(); from += kChunk) {
    // A thousand ids go out as 0 to 399, 400 to 799 and 800 to 999.
    const std::size_t to = std::min(instances.size(), from + kChunk);
    std::string sql =
        "SELECT i.id, i.status, p.node_id FROM workflow_instances i LEFT OUTER JOIN "
        "workflow_parked_nodes p ON p.instance_id = i.id WHERE i.id IN (";
    std::vector<base::SqlValue> binds;
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ", ?";
      binds.emplace_back(instances[i]);
    }
    sql += ")";
    _runtime->database().select<int>(sql, binds, [&](const base::Statement& row) {
      // A run parked at two nodes comes back as two rows; both land in one entry and the set
      // gathers the nodes. An unknown id gets no entry, which stillAsks() reads as no longer
      // asking.
      RunWaits& run = out[row.getText(0)];
      run.status = stenza::storedRunStatus(row.getText(1));
      // A run without parked nodes joins one row of NULLs.
      if (!row.isNull(2)) run.parkedNodes.insert(row.getText(2));
      return 0;
    });
  }
  return out;
}

// Whether the run still waits for the answer to a question of its node:
// it has not started or is running, or it waits parked at that node.
bool CorvProcess::stillAsks(const std::map<std::string, RunWaits>& runs,
                            const std::string& instance, const std::string& node) {
  auto run = runs.find(instance);
  if (run == runs.end()) return false;
  if (run->second.status == stenza::WorkflowStatus::notStarted ||
      run->second.status == stenza::WorkflowStatus::running) {
    return true;
  }
  if (run->second.status != stenza::WorkflowStatus::waiting) return false;
  // Waiting at another node means the run has moved past this question.
  return run->second.parkedNodes.count(node) != 0;
}

// Works in two halves: posts open approvals that have no message yet, then marks questions done
// whose run no longer waits for them. The message key makes it repeatable on every step.
void CorvProcess::settleAsks() {
  bool changed = false;
  Messaging& messaging = _messaging;
  for (const stenza::WorkflowPendingApproval& approval : _runtime->approvals().listPending()) {
    const std::optional<ApprovalAbout> about = approvalAbout(approval.details);
    if (!about) continue;
    const std::string key = askKey(approval.instanceId, approval.nodeId);
    if (messaging.messageByKey(key)) continue;
    _app.refresh();
    PostOptions options;
    if (_app.model().entity(about->entity) != nullptr &&
        _human.uidOf(about->entity, about->record)) {
      options.entity = about->entity;
      options.record = about->record;
    }
    // The second half reads these two values back to find the run and node behind a question.
    options.data = Json{{"instance", approval.instanceId}, {"node", approval.nodeId}};
    options.key = key;
    messaging.post(approval.title, "ask", "automation:" + about->automation, options);
    changed = true;
  }
  const std::vector<InboxItem> questions = messaging.inbox(kOpenQuestions, "ask", false);
  std::vector<std::string> instances;
  for (const InboxItem& item : questions) {
    const Json instance = item.message.data.value("instance", Json());
    if (instance.is_string()) instances.push_back(instance.get<std::string>());
  }
  const std::map<std::string, RunWaits> runs = runWaits(instances);
  for (const InboxItem& item : questions) {
    const Json& data = item.message.data;
    const Json instance = data.value("instance", Json());
    const Json node = data.value("node", Json());
    if (!instance.is_string() || !node.is_string()) continue;
    if (stillAsks(runs, instance.get<std::string>(), node.get<std::string>())) continue;
    // markDelivery() stands first so that it is called for each item; the other way round, the
    // first change would skip the rest.
    changed = messaging.markDelivery(item.message.id, "done") || changed;
  }
  if (changed) notifyWrote();
}

// Calls done before returning, with the process or a failure whose flag tells a folder in use from
// other errors. The last call is outside the try, so an exception from done is not taken for a
// failed start.
void CorvAutomationStarter::start(CorvantaApp& app,
                                  std::function<void(AutomationStartResult)> done) {
  std::unique_ptr<CorvProcess> process;
  try {
    process = CorvProcess::start(app, _loop);
  } catch (const stenza::RuntimeDirectoryInUse& error) {
    done(tl::unexpected(AutomationStartFailure{true, error.what()}));
    return;
  } catch (const std::exception& error) {
    done(tl::unexpected(AutomationStartFailure{false, error.what()}));
    return;
  }
  done(std::unique_ptr<AutomationProcess>(std::move(process)));
}

}  // namespace corvanta
