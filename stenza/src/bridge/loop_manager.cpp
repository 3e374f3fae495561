/*
 * Runs a body workflow for the items of a list, a limited number at a time, and reports the
 * outcome to the parent's node. start, onItemResolved and boot all lead to advance, which runs one
 * pass per loop at a time and queues calls that arrive meanwhile. A pass rereads the loop row,
 * checks that the node still waits, updates the cached Progress from link and run rows, then
 * fails, finishes or starts items. An ordinary pass must turn the row from active to resolved
 * through claim before it reports; a redelivering pass repeats the report for a row already
 * resolved.
 */
#include "stenza/loop_manager.h"

#include <algorithm>
#include <cstddef>

#include "entity/sql_text.h"
#include "stenza/json_text.h"
#include "stenza/schema.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_state.h"
#include "stenza/workflow_status.h"

namespace stenza {
namespace {

// Ids per IN (...) list: well below SQLite's bound on parameters.
constexpr std::size_t kIdsPerQuery = 500;

// outputs is empty both when the column is NULL and when childRuns was not asked to read it, so it
// means something only after a read with withOutputs.
struct ChildRun {
  std::string status;
  std::optional<std::string> errorMessage;
  std::optional<std::string> outputs;
};

// The run rows of these children, by id, read in a few IN (...) queries.
std::map<std::string, ChildRun> childRuns(WorkflowDatabase& database,
                                          const std::vector<std::string>& ids, bool withOutputs) {
  std::map<std::string, ChildRun> runs;
  // With 1200 ids this sends three queries, for 500, 500 and 200 ids; with none it sends no query.
  // An id without a row is absent from the result, and itemFailure treats that as a failed start.
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerQuery) {
    const std::size_t to = std::min(ids.size(), from + kIdsPerQuery);
    // The NULL keeps column 3 in place, so one row reader serves both forms while the outputs stay
    // unread.
    std::string sql = withOutputs ? "SELECT id, status, error_message, outputs"
                                  : "SELECT id, status, error_message, NULL";
    sql += " FROM workflow_instances WHERE id IN (" + detail::placeholders(to - from) + ")";
    const std::vector<base::SqlValue> binds(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                            ids.begin() + static_cast<std::ptrdiff_t>(to));
    database.select<int>(sql, binds, [&runs](const base::Statement& row) {
      ChildRun run{row.getText(1), std::nullopt, std::nullopt};
      if (!row.isNull(2)) run.errorMessage = row.getText(2);
      if (!row.isNull(3)) run.outputs = row.getText(3);
      runs.emplace(row.getText(0), std::move(run));
      return 0;
    });
  }
  return runs;
}

// The failure of an item whose link is resolved; none when it completed.
std::optional<std::string> itemFailure(std::int64_t index, const ChildRun* run) {
  // The null test must come first, as the others read the run. A completed run counts as a success
  // even if it holds an error message; any other status is a failure.
  const std::string item = "LOOP item " + std::to_string(index);
  if (run == nullptr) return item + " could not be started";
  if (storedRunStatus(run->status) == WorkflowStatus::completed) return std::nullopt;
  if (run->errorMessage) return run->errorMessage;
  return item + " terminated with status \"" + run->status + "\"";
}

std::optional<WorkflowLoopState> loopRow(WorkflowDatabase& database, const std::string& id) {
  auto rows = database.select<WorkflowLoopState>(
      "SELECT * FROM workflow_loop_states WHERE id = ?", {id},
      [](const base::Statement& row) { return WorkflowLoopState::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<WorkflowSubworkflowLink> loopLinks(WorkflowDatabase& database,
                                               const WorkflowLoopState& loop, bool activeOnly) {
  // Active links are found through the parent's (parent, status) index, so
  // that a loop with many ended items is not read in full.
  const std::string sql =
      activeOnly ? "SELECT * FROM workflow_subworkflow_links WHERE parent_instance_id = ? AND "
                   "status = 'active' AND loop_id = ? ORDER BY rowid"
                 : "SELECT * FROM workflow_subworkflow_links WHERE loop_id = ? ORDER BY rowid";
  // Binds follow the order of the placeholders: the active query asks for the parent first, the
  // other for the loop alone.
  std::vector<base::SqlValue> binds;
  if (activeOnly) binds.emplace_back(loop.instanceId);
  binds.emplace_back(loop.id);
  return database.select<WorkflowSubworkflowLink>(
      sql, binds, [](const base::Statement& row) { return WorkflowSubworkflowLink::fromRow(row); });
}

std::vector<std::string> secretNamesOf(const WorkflowLoopState& loop) {
  std::vector<std::string> names;
  if (loop.secretInputsJson.empty()) return names;
  const base::Json list = decodeJsonText(loop.secretInputsJson, "The loop's secret inputs");
  if (!list.is_array()) return names;
  for (const base::Json& name : list) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

}  // namespace

// Where a loop stands, as far as advances of this process have seen. Only
// facts that never change again are kept: a resolved link stays resolved
// and its child's run has ended for good.
struct LoopManager::Progress {
  std::vector<base::Json> inputs;
  // Per item: a link exists.
  std::vector<bool> linked;
  // No item below this index lacks a link.
  std::size_t firstUnlinked = 0;
  // Active links as last read: item index to child id, in read order.
  std::vector<std::pair<std::int64_t, std::string>> active;
  // Counts successes and failures alike. A link must be noted only once, because the loop is taken
  // as finished when this reaches the number of inputs.
  std::size_t resolved = 0;
  // Resolved items that failed: index to failure text.
  std::map<std::int64_t, std::string> failures;
  // Active links whose child has no run row, in read order.
  std::vector<std::int64_t> unstarted;

  // Ignores an index outside the items, such as the -1 used for a link that has no item index.
  void link(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= linked.size()) return;
    linked[static_cast<std::size_t>(index)] = true;
  }
  void noteResolved(std::int64_t index, const ChildRun* run) {
    ++resolved;
    if (auto failure = itemFailure(index, run)) failures[index] = *failure;
  }
};

LoopManager::LoopManager(WorkflowActorManager& actors, WorkflowDatabase& database,
                         WorkflowEngine& engine, SubworkflowManager& children, base::Clock& clock)
    : _actors(actors), _database(database), _engine(engine), _children(children), _clock(clock) {}

LoopManager::~LoopManager() = default;

// startItems relies on the same loop and index giving the same id: it starts a linked child
// without a run again under this id and adds no second active entry.
std::string LoopManager::itemChildId(const std::string& loopId, std::int64_t index) {
  return activationIdFor(loopId, "loop-item", index, 0);
}

void LoopManager::start(const LoopStart& request) {
  base::Json inputs = base::Json::array();
  for (const base::Json& item : request.itemInputs) inputs.push_back(item);
  base::Json secrets = base::Json::array();
  for (const std::string& name : request.secretInputs) secrets.push_back(name);
  WorkflowLoopStatesCompanion row = WorkflowLoopStatesCompanion::insert(
      request.loopId, request.instanceId, request.nodeId, request.bodyDefinitionId,
      base::dumpCompact(inputs), request.concurrency, request.onItemFailure, _clock.now());
  row.secretInputsJson = base::dumpCompact(secrets);
  // The row must exist before advance, which loads it by id. If a row with this id is already
  // there, it is kept unchanged and the call merely advances that loop.
  _database.insertOrIgnore(tables::workflowLoopStates(), row.values());
  advance(request.loopId);
}

void LoopManager::onItemResolved(const WorkflowSubworkflowLink& link) {
  if (link.loopId) advance(*link.loopId);
}

void LoopManager::boot(const std::set<std::string>& instanceIds) {
  auto loops = _database.select<std::pair<std::string, std::string>>(
      "SELECT id, instance_id FROM workflow_loop_states WHERE status = 'active' ORDER BY rowid", {},
      [](const base::Statement& row) { return std::make_pair(row.getText(0), row.getText(1)); });
  for (const auto& [loopId, instanceId] : loops) {
    if (instanceIds.count(instanceId) == 0) continue;
    // Caught per loop, so that one loop that cannot advance does not keep the rest from being
    // resumed.
    try {
      advance(loopId);
    } catch (const std::exception& error) {
      if (_observer != nullptr) _observer->onError("loop advance at boot", error);
    }
  }
}

// An entry in _chains means that a pass for this loop is running, so a nested call only queues its
// flag and returns. The outer call then works through the queue in order. An error of the first
// pass is held until the queue is empty and the entry is gone, since a leftover entry would make
// later calls queue without ever running; errors of queued passes go to the observer.
void LoopManager::advance(const std::string& loopId, bool redeliver) {
  auto running = _chains.find(loopId);
  if (running != _chains.end()) {
    running->second.queued.push_back(redeliver);
    return;
  }
  _chains.emplace(loopId, Chain{});
  std::exception_ptr failure;
  try {
    runOne(loopId, redeliver);
  } catch (...) {
    failure = std::current_exception();
  }
  while (true) {
    Chain& chain = _chains.at(loopId);
    if (chain.queued.empty()) break;
    const bool next = chain.queued.front();
    chain.queued.pop_front();
    try {
      runOne(loopId, next);
    } catch (const std::exception& error) {
      if (_observer != nullptr) _observer->onError("loop advance", error);
    }
  }
  _chains.erase(loopId);
  if (failure) std::rethrow_exception(failure);
}

void LoopManager::runOne(const std::string& loopId, bool redeliver) {
  try {
    runAdvance(loopId, redeliver);
  } catch (...) {
    // What was read may be half applied; the next advance reads afresh.
    _progress.erase(loopId);
    throw;
  }
}

void LoopManager::runAdvance(const std::string& loopId, bool redeliver) {
  std::optional<WorkflowLoopState> loop = loopRow(_database, loopId);
  if (!loop) {
    _progress.erase(loopId);
    return;
  }
  const bool active = loop->parkedStatus() == ParkedStatus::active;
  // An ordinary pass acts only on an active row and a redelivering pass only on a resolved one.
  // The other two pairings have nothing to do, so late calls after the loop's end stop here.
  if (active == redeliver) {
    _progress.erase(loopId);
    return;
  }
  if (!nodeStillWaits(*loop)) {
    _progress.erase(loopId);
    // Nobody waits for the result any more, so the children still active are cancelled and no
    // outcome is sent to the node.
    if (!redeliver && claim(loopId)) cancelActive(*loop, "loop-abandoned");
    return;
  }
  Progress& progress = progressOf(*loop, redeliver);
  if (loop->onItemFailure == "fail-fast" && !progress.failures.empty()) {
    // Copied because the erase destroys the map that holds it. The map is ordered, so the failed
    // item with the lowest index supplies the text.
    const std::string text = progress.failures.begin()->second;
    _progress.erase(loopId);
    failLoop(*loop, text, redeliver);
    return;
  }
  // A loop without items meets this at once, as 0 >= 0, and completes with empty results. With
  // four items, three resolved ones are not enough, whether they failed or not.
  if (progress.resolved >= progress.inputs.size()) {
    _progress.erase(loopId);
    if (!redeliver && !claim(loopId)) return;
    succeed(*loop, redeliver);
    return;
  }
  if (redeliver) {
    _progress.erase(loopId);
    return;
  }
  startItems(*loop, progress);
}

// The node must be active in a run that has not ended. If its parked entry carries a token, that
// must be this loop's id, so a loop from an earlier activation does not answer for a newer one; a
// missing or null token is accepted.
bool LoopManager::nodeStillWaits(const WorkflowLoopState& loop) {
  WorkflowActorPtr actor = _actors.getStarted(loop.instanceId);
  if (!actor->hasState()) return false;
  const WorkflowStatePtr state = actor->currentState();
  if (isTerminal(state->status())) return false;
  const NodeList& active = state->activeNodes();
  if (std::find(active.begin(), active.end(), loop.nodeId) == active.end()) return false;
  const base::Json* parked = state->parkedNodes().find(loop.nodeId);
  if (parked == nullptr) return true;
  auto token = parked->find("token");
  if (token == parked->end() || token->is_null()) return true;
  return token->is_string() && token->get<std::string>() == loop.id;
}

// The first pass, or one that asks for a fresh start, decodes the inputs and reads every link.
// Later passes reuse what is held and read only active links. The reference is valid until the
// loop's entry in _progress is erased.
LoopManager::Progress& LoopManager::progressOf(const WorkflowLoopState& loop, bool fresh) {
  std::unique_ptr<Progress>& held = _progress[loop.id];
  if (held && !fresh) {
    readSinceLast(loop, *held);
    return *held;
  }
  held = std::make_unique<Progress>();
  const base::Json inputs = decodeJsonText(loop.itemInputsJson, "The loop's item inputs");
  if (inputs.is_array()) {
    held->inputs.reserve(inputs.size());
    for (const base::Json& item : inputs) held->inputs.push_back(item);
  }
  held->linked.assign(held->inputs.size(), false);
  readAll(loop, *held);
  return *held;
}

void LoopManager::readAll(const WorkflowLoopState& loop, Progress& progress) {
  const std::vector<WorkflowSubworkflowLink> links = loopLinks(_database, loop, false);
  std::vector<std::string> ids;
  ids.reserve(links.size());
  for (const WorkflowSubworkflowLink& link : links) ids.push_back(link.childInstanceId);
  const std::map<std::string, ChildRun> runs = childRuns(_database, ids, false);
  for (const WorkflowSubworkflowLink& link : links) {
    const std::int64_t index = link.itemIndex.value_or(-1);
    progress.link(index);
    auto run = runs.find(link.childInstanceId);
    const ChildRun* found = run == runs.end() ? nullptr : &run->second;
    if (link.parkedStatus() == ParkedStatus::active) {
      progress.active.emplace_back(index, link.childInstanceId);
      if (found == nullptr) progress.unstarted.push_back(index);
      continue;
    }
    progress.noteResolved(index, found);
  }
}

// Finds ended items by absence: a child that was active at the last read but has no active link
// now is resolved. If children of items 0, 1 and 2 were held and only 1 and 2 are still active,
// item 0 is counted. Their runs are read in the same go, and the active and unstarted lists are
// then rebuilt from the current links.
void LoopManager::readSinceLast(const WorkflowLoopState& loop, Progress& progress) {
  const std::vector<WorkflowSubworkflowLink> links = loopLinks(_database, loop, true);
  std::map<std::string, std::int64_t> nowActive;
  for (const WorkflowSubworkflowLink& link : links) {
    nowActive.emplace(link.childInstanceId, link.itemIndex.value_or(-1));
  }
  std::vector<std::pair<std::int64_t, std::string>> ended;
  std::vector<std::string> ids;
  for (const auto& entry : progress.active) {
    if (nowActive.count(entry.second) == 0) ended.push_back(entry);
    ids.push_back(entry.second);
  }
  for (const WorkflowSubworkflowLink& link : links) ids.push_back(link.childInstanceId);
  const std::map<std::string, ChildRun> runs = childRuns(_database, ids, false);
  for (const auto& [index, child] : ended) {
    auto run = runs.find(child);
    progress.noteResolved(index, run == runs.end() ? nullptr : &run->second);
  }
  progress.active.clear();
  progress.unstarted.clear();
  for (const WorkflowSubworkflowLink& link : links) {
    const std::int64_t index = link.itemIndex.value_or(-1);
    progress.link(index);
    progress.active.emplace_back(index, link.childInstanceId);
    if (runs.count(link.childInstanceId) == 0) progress.unstarted.push_back(index);
  }
}

// Linked children without a run are started again first; they already count as active and take no
// free slot. With concurrency 3, one active child and items 0 and 1 linked, two slots are free:
// the cursor passes 0 and 1, picks 2 and 3, and stops at 4.
void LoopManager::startItems(const WorkflowLoopState& loop, Progress& progress) {
  std::vector<std::int64_t> chosen = progress.unstarted;
  const std::int64_t running = static_cast<std::int64_t>(progress.active.size());
  std::int64_t free = loop.concurrency - running;
  std::size_t& cursor = progress.firstUnlinked;
  while (free > 0 && cursor < progress.linked.size()) {
    if (!progress.linked[cursor]) {
      chosen.push_back(static_cast<std::int64_t>(cursor));
      --free;
    }
    ++cursor;
  }
  // Items skipped above stay linked; the cursor only passes linked items.
  const std::vector<std::string> secretNames = secretNamesOf(loop);
  bool startFailed = false;
  for (const std::int64_t index : chosen) {
    const std::string childId = itemChildId(loop.id, index);
    ChildStart request;
    request.definitionId = loop.bodyDefinitionId;
    request.inputs = progress.inputs.at(static_cast<std::size_t>(index));
    request.childId = childId;
    request.parentInstanceId = loop.instanceId;
    request.parentNodeId = loop.nodeId;
    request.secretInputs.insert(secretNames.begin(), secretNames.end());
    request.loopId = loop.id;
    request.itemIndex = index;
    const bool known = progress.linked[static_cast<std::size_t>(index)];
    progress.link(index);
    // Noted before the start, so that a child that ends at once or gets no link is missing from
    // the next read of active links and is counted as resolved. An item already linked is in the
    // list and must not be added twice.
    if (!known) progress.active.emplace_back(index, childId);
    try {
      _children.start(request);
    } catch (const std::exception& error) {
      if (loop.onItemFailure == "fail-fast") {
        // This destroys what progress refers to, so nothing may use it from here on.
        _progress.erase(loop.id);
        failLoop(loop,
                 "LOOP item " + std::to_string(index) + " could not be started: " + error.what(),
                 false);
        return;
      }
      startFailed = true;
    }
  }
  // The queued pass settles the failed starts, since no child may be left to trigger another
  // advance. An item without an active link is then noted as resolved, and as failed if it has no
  // run row, which also frees its slot for the next item. The chain entry exists, because this
  // code runs inside advance.
  if (startFailed) _chains[loop.id].queued.push_back(false);
}

// The status is part of the condition, so the update changes a row only while it is active. Of
// several callers one gets true and may report the outcome; the others must leave the loop alone.
bool LoopManager::claim(const std::string& loopId) {
  Where where = Where::equals("id", loopId);
  where.andEquals("status", std::string(toString(ParkedStatus::active)));
  return _database.update(tables::workflowLoopStates(),
                          {{"status", std::string(toString(ParkedStatus::resolved))},
                           {"resolved_at", toStoredSeconds(_clock.now())}},
                          where) == 1;
}

void LoopManager::cancelActive(const WorkflowLoopState& loop, const char* reason) {
  for (const WorkflowSubworkflowLink& link : loopLinks(_database, loop, true)) {
    _engine.dispatch(link.childInstanceId, std::make_shared<CancelWorkflow>(reason));
  }
}

// The row is claimed before the children are cancelled, so an ordinary advance set off by their
// ending finds the loop resolved and does nothing. A redelivering pass skips the claim, which has
// already been made.
void LoopManager::failLoop(const WorkflowLoopState& loop, const std::string& text, bool redeliver) {
  if (!redeliver && !claim(loop.id)) return;
  cancelActive(loop, "loop-abandoned");
  _engine.dispatch(loop.instanceId,
                   std::make_shared<NodeFailed>(loop.nodeId, text, FailureKind::childFailed,
                                                "loop.item-failed", loop.id));
}

// Reads links and runs again, this time with outputs, which Progress does not hold. Results keep
// the order and number of the items: if item 1 of three fails with "boom", results hold the first
// output, null and the third output, and failures hold index 1 with "boom". A completed run
// without stored outputs yields an empty object.
void LoopManager::succeed(const WorkflowLoopState& loop, bool /*redeliver*/) {
  const std::vector<WorkflowSubworkflowLink> links = loopLinks(_database, loop, false);
  std::vector<std::string> ids;
  ids.reserve(links.size());
  for (const WorkflowSubworkflowLink& link : links) ids.push_back(link.childInstanceId);
  const std::map<std::string, ChildRun> runs = childRuns(_database, ids, true);
  // The pointers lead into runs, which must outlive this map. An item without a link or run is
  // treated as one that could not be started.
  std::map<std::int64_t, const ChildRun*> byIndex;
  for (const WorkflowSubworkflowLink& link : links) {
    auto run = runs.find(link.childInstanceId);
    byIndex[link.itemIndex.value_or(-1)] = run == runs.end() ? nullptr : &run->second;
  }
  base::Json results = base::Json::array();
  base::Json failures = base::Json::array();
  const base::Json items = decodeJsonText(loop.itemInputsJson, "The loop's item inputs");
  const std::int64_t count = items.is_array() ? static_cast<std::int64_t>(items.size()) : 0;
  for (std::int64_t index = 0; index < count; ++index) {
    auto found = byIndex.find(index);
    const ChildRun* run = found == byIndex.end() ? nullptr : found->second;
    if (std::optional<std::string> failure = itemFailure(index, run)) {
      results.push_back(nullptr);
      if (loop.onItemFailure != "fail-fast") {
        failures.push_back(base::Json{{"index", index}, {"error", *failure}});
      }
      continue;
    }
    results.push_back(run->outputs ? decodeJsonText(*run->outputs, "The stored outputs")
                                   : base::Json::object());
  }
  _engine.dispatch(loop.instanceId,
                   std::make_shared<NodeCompleted>(
                       loop.nodeId, base::Json{{"results", results}, {"failures", failures}},
                       "default", loop.id));
}

}  // namespace stenza
