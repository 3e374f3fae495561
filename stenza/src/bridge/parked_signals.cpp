/*
 * Keeps the table rows on which workflow nodes wait for an outside answer: a correlated event, an
 * approval or a callback. Registering a signal inserts an open row and arms a timer for its
 * deadline. An answer or a fired timer then has to claim the row, a conditional update that
 * succeeds once, and the winner sends the engine a resume command. The shared steps are in
 * ParkedSignalManager, while the managers built on it supply the table, the statuses that resume
 * and the commands. When a run ends, AbandonedSignals cancels what it left open.
 */
#include "stenza/parked_signals.h"

#include <algorithm>

#include "base/text.h"
#include "base/uuid.h"
#include "stenza/errors.h"
#include "stenza/json_text.h"

namespace stenza {
namespace {

// Gives 0 for a column the table spec does not have, which requireFits and cutToFit both take as
// "no limit".
std::size_t columnLimit(const TableSpec& table, std::string_view column) {
  const ColumnSpec* spec = table.column(column);
  return spec != nullptr ? static_cast<std::size_t>(spec->maxLength) : 0;
}

// Refuses a text the column cannot hold, naming what it is.
void requireFits(const TableSpec& table, std::string_view column, const std::string& value,
                 std::string_view what) {
  const std::size_t limit = columnLimit(table, column);
  // The limit counts code points, so a text of multi-byte characters may take more bytes than the
  // limit and still fit.
  if (limit == 0 || base::codePointCount(value) <= limit) return;
  throw StateError(std::string(what) + " is longer than " + std::to_string(limit) + " characters");
}

// The text cut to the column's length in characters.
std::string cutToFit(const TableSpec& table, std::string_view column, const std::string& value) {
  const std::size_t limit = columnLimit(table, column);
  if (limit == 0) return value;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // In UTF-8 the later bytes of a character have the form 10xxxxxx, so a byte that masks to 0x80
    // does not start one.
    const bool starts = (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
    // Cutting only before a starting byte keeps characters whole. With a limit of 2, "aéb" is four
    // bytes: "a" and the first byte of "é" raise the count to 2, the second byte of "é" is passed
    // over, and "b" at index 3 meets the limit, so the first three bytes, "aé", are returned.
    if (starts && characters++ == limit) return value.substr(0, i);
  }
  return value;
}

// The status as the table stores it.
std::string parkedWord(ParkedStatus status) { return std::string(toString(status)); }

// A row without a body yields an empty object, so the resume commands carry a JSON object and not
// a null.
base::Json storedBody(const OptionalText& body) {
  if (!body) return base::Json::object();
  return decodeJsonText(*body, "The stored body");
}

// The table's name is joined into the SQL because SQLite cannot bind an identifier; the id is
// bound as a value.
template <typename Row>
std::optional<Row> rowOf(WorkflowDatabase& database, const TableSpec& table,
                         const std::string& id) {
  auto rows =
      database.select<Row>("SELECT * FROM " + std::string(table.name) + " WHERE id = ?", {id},
                           [](const base::Statement& row) { return Row::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

// --- ParkedSignalManager ---

std::optional<std::pair<ParkedStatus, OptionalTime>> ParkedSignalManager::statusOf(
    const std::string& id) {
  auto rows = _database.select<std::pair<ParkedStatus, OptionalTime>>(
      "SELECT status, timeout_at FROM " + std::string(_table().name) + " WHERE id = ?", {id},
      [](const base::Statement& row) {
        // Stays empty when timeout_at is NULL, which armTimeout reads as "no deadline".
        OptionalTime timeout;
        if (!row.isNull(1)) timeout = fromStoredSeconds(row.getInt(1));
        return std::make_pair(parkedStatusByName(row.getText(0)), timeout);
      });
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Does nothing without a deadline or once the row has left its open status, so a registration may
// pass it whatever state it found in the table.
void ParkedSignalManager::armTimeout(const std::string& id, ParkedStatus status,
                                     const OptionalTime& timeoutAt) {
  if (!timeoutAt || status != openStatus()) return;
  // The timer's id is built from the kind and the row's id, so arming the same row again, for
  // instance after a restart, names the same timer. The payload repeats the row's id because
  // onTimerFire reads it from there.
  const std::string kind(toString(timerKind()));
  _timers.schedule(kind + "-" + id, kind, base::Json{{"id", id}}, *timeoutAt);
}

// Moves a row out of its open status, and returns true only to the caller that did so. The open
// status is part of the update's condition and not a separate read, so when an answer and a
// timeout compete, the second finds no matching row. A resume may be sent only after a true
// result.
bool ParkedSignalManager::claim(const std::string& id, const WriteValues& values) {
  Where where = Where::equals("id", id);
  where.andEquals("status", parkedWord(openStatus()));
  bool claimed = false;
  // The node parked on this row is parked no longer once the row is
  // claimed: its parked-node row goes in the claim's commit, which spares
  // the resume a commit of its own. Should the process stop before the run
  // hears of the claim, recovery writes the row again from the run's state
  // and then resumes the node.
  _database.transaction([&] {
    // No match means the row is unknown or already settled; the parked-node row is then left
    // alone.
    claimed = _database.update(_table(), values, where) == 1;
    if (!claimed) return;
    // The subquery takes run and node from the claimed row. The test on ref spares a parked-node
    // row that the same node holds for a different signal.
    _database.remove(tables::workflowParkedNodes(),
                     Where{"(instance_id, node_id) = (SELECT instance_id, node_id FROM " +
                               std::string(_table().name) + " WHERE id = ?) AND ref = ?",
                           {id, id}});
  });
  return claimed;
}

// Timers of other kinds are passed over, so one timer event can be offered to several managers. A
// payload without a text id throws before any row is touched.
void ParkedSignalManager::onTimerFire(TimerKind kind, const base::Json& payload) {
  if (kind != timerKind()) return;
  auto id = payload.find("id");
  if (id == payload.end() || !id->is_string()) {
    throw FormatError("timer payload \"id\" must be text");
  }
  expire(id->get<std::string>());
}

// The first read spares a write transaction when the row is gone or already settled. It does not
// decide the outcome: an answer can still land between the read and the claim, and then claim
// returns false and no resume is sent.
void ParkedSignalManager::expire(const std::string& id) {
  auto status = statusOf(id);
  if (!status || status->first != openStatus()) return;
  const WriteValues values{{"status", parkedWord(ParkedStatus::expired)},
                           {"resolved_at", toStoredSeconds(now())}};
  if (claim(id, values)) dispatchResume(id);
}

// Builds the command from the stored row, so the claim must have been committed before this is
// called. When the row's status resumes nothing, afterResume is skipped too.
void ParkedSignalManager::dispatchResume(const std::string& id) {
  std::optional<Resume> resume = resumeCommandFor(id);
  if (!resume) return;
  _engine.dispatch(resume->instanceId, resume->command);
  afterResume(id);
}

// Cancels a run's open rows in one update, except those of the nodes in keep, and returns how many
// changed. No resume is sent. A timer still armed for a cancelled row does no harm: expire finds
// the row no longer open and returns.
int ParkedSignalManager::cancelPendingFor(const std::string& instanceId,
                                          const std::set<std::string>& keep) {
  Where where = Where::equals("instance_id", instanceId);
  where.andEquals("status", parkedWord(openStatus()));
  where.andNotIn("node_id", std::vector<std::string>(keep.begin(), keep.end()));
  return _database.update(
      _table(),
      {{"status", parkedWord(ParkedStatus::cancelled)}, {"resolved_at", toStoredSeconds(now())}},
      where);
}

// Arms the timers of one run's open rows again from their stored deadlines. Rows without a
// deadline are filtered out in the query, as the reader takes timeout_at as a plain number.
void ParkedSignalManager::rearmOpen(const std::string& instanceId) {
  auto rows = _database.select<std::pair<std::string, std::int64_t>>(
      "SELECT id, timeout_at FROM " + std::string(_table().name) +
          " WHERE instance_id = ? AND status = ? AND timeout_at IS NOT NULL",
      {instanceId, parkedWord(openStatus())},
      [](const base::Statement& row) { return std::make_pair(row.getText(0), row.getInt(1)); });
  rearm(rows);
}

// Reads in one query what rearmOpen reads run by run. Each run's list has the form that rearm
// takes.
ParkedSignalManager::OpenTimeouts ParkedSignalManager::openTimeoutsByRun() {
  OpenTimeouts runs;
  _database.select<int>(
      "SELECT instance_id, id, timeout_at FROM " + std::string(_table().name) +
          " WHERE status = ? AND timeout_at IS NOT NULL ORDER BY instance_id, rowid",
      {parkedWord(openStatus())}, [&](const base::Statement& row) {
        runs[row.getText(0)].emplace_back(row.getText(1), row.getInt(2));
        // The rows are gathered in the map as they are read; the 0 is there only because select
        // wants a value for each row.
        return 0;
      });
  return runs;
}

// Takes the rows as open without reading them again. If one was settled in the meantime, its timer
// fires for nothing, since expire checks the status.
void ParkedSignalManager::rearm(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  for (const auto& [id, timeout] : rows) {
    armTimeout(id, openStatus(), fromStoredSeconds(timeout));
  }
}

// --- WaitStateManager ---

std::optional<WorkflowWaitState> WaitStateManager::rowById(const std::string& id) {
  return rowOf<WorkflowWaitState>(_database, _table(), id);
}

// Can be repeated with the same id. A second call inserts nothing, keeps the stored deadline over
// the one passed in, and arms the timer again only if the wait is still open.
std::string WaitStateManager::registerWait(const std::string& correlationKey,
                                           const std::string& eventType, const std::string& id,
                                           const std::string& instanceId, const std::string& nodeId,
                                           const OptionalTime& timeoutAt) {
  if (auto existing = statusOf(id)) {
    armTimeout(id, existing->first, existing->second);
    return id;
  }
  // The row goes in before the timer is armed, so a timer that fires at once finds a row to
  // expire.
  _database.insert(_table(), WorkflowWaitStatesCompanion::insert(id, instanceId, nodeId, eventType,
                                                                 correlationKey, now(), timeoutAt)
                                 .values());
  armTimeout(id, kOpen, timeoutAt);
  return id;
}

// Writes the body in the same update as the status, so whoever reads the row as resolved also
// finds its body. It only claims: sending the resume is left to the caller, as deliverEvent does.
bool WaitStateManager::resolve(const std::string& id, const base::Json& body) {
  return claim(id, {{"status", parkedWord(ParkedStatus::resolved)},
                    {"resolved_at", toStoredSeconds(now())},
                    {"body", base::dumpCompact(body)}});
}

// Hands one event to every pending wait with this type and key, oldest first, and returns how many
// it claimed. Zero means that nobody was waiting or that others claimed the waits first.
int WaitStateManager::deliverEvent(const base::Json& body, const std::string& correlationKey,
                                   const std::string& eventType) {
  // Too long a type or key is refused and not cut, since a shortened one could match a wait
  // registered under a different text.
  requireFits(_table(), "event_type", eventType, "The event type");
  requireFits(_table(), "correlation_key", correlationKey, "The correlation key");
  struct Pending {
    std::int64_t startedAt;
    std::string id;
    std::string instanceId;
    std::string nodeId;
  };
  // The rows come from the (type, key, status) index; they are put in the
  // order they started here, since an ORDER BY would have SQLite set up a
  // sorter for the one or few rows a key has.
  std::vector<Pending> waits = _database.select<Pending>(
      "SELECT wait_started_at, id, instance_id, node_id FROM workflow_wait_states WHERE "
      "event_type = ? AND correlation_key = ? AND status = 'pending'",
      {eventType, correlationKey}, [](const base::Statement& row) {
        return Pending{row.getInt(0), row.getText(1), row.getText(2), row.getText(3)};
      });
  std::sort(waits.begin(), waits.end(), [](const Pending& a, const Pending& b) {
    // The id settles ties, so waits with the same start time are resumed in a fixed order.
    return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.id < b.id;
  });
  int claimed = 0;
  for (const Pending& wait : waits) {
    // A wait may be settled between the query and this claim; it is then neither counted nor
    // resumed.
    if (!resolve(wait.id, body)) continue;
    ++claimed;
    // The claimed row holds this body now: the resume is built without
    // reading the row back (recovery's redelivery does read it).
    _engine.dispatch(wait.instanceId,
                     std::make_shared<CorrelatedEventReceived>(wait.nodeId, body, wait.id));
  }
  return claimed;
}

// A pending or cancelled wait resumes nothing, so a late call for a cancelled row stays without
// effect.
bool WaitStateManager::resumesOn(ParkedStatus status) const {
  return status == ParkedStatus::resolved || status == ParkedStatus::expired;
}

// Rebuilds the command from the row alone, with the status choosing its type: expired gives a
// WaitExpired, resolved a CorrelatedEventReceived with the stored body.
std::optional<ParkedSignalManager::Resume> WaitStateManager::resumeCommandFor(
    const std::string& id) {
  std::optional<WorkflowWaitState> row = rowById(id);
  if (!row || !resumesOn(row->parkedStatus())) return std::nullopt;
  if (row->parkedStatus() == ParkedStatus::expired) {
    return Resume{row->instanceId, std::make_shared<WaitExpired>(row->nodeId, row->id)};
  }
  return Resume{row->instanceId, std::make_shared<CorrelatedEventReceived>(
                                     row->nodeId, storedBody(row->body), row->id)};
}

// --- ApprovalManager ---

std::optional<WorkflowPendingApproval> ApprovalManager::rowById(const std::string& id) {
  return rowOf<WorkflowPendingApproval>(_database, _table(), id);
}

// Over-long title, details and group are cut to their columns, so they do not keep the approval
// from being created. The name in decide is refused instead.
std::string ApprovalManager::create(const std::string& approverGroup, const OptionalText& details,
                                    const std::string& id, const std::string& instanceId,
                                    const std::string& nodeId, const OptionalTime& timeoutAt,
                                    const std::string& title) {
  // A repeated call leaves the first texts and deadline in place and at most arms the timer again.
  if (auto existing = statusOf(id)) {
    armTimeout(id, existing->first, existing->second);
    return id;
  }
  OptionalText cutDetails;
  if (details) cutDetails = cutToFit(_table(), "details", *details);
  _database.insert(_table(),
                   WorkflowPendingApprovalsCompanion::insert(
                       id, instanceId, nodeId, cutToFit(_table(), "title", title), cutDetails,
                       cutToFit(_table(), "approver_group", approverGroup), now(), timeoutAt)
                       .values());
  armTimeout(id, kOpen, timeoutAt);
  return id;
}

bool ApprovalManager::approve(const std::string& id, const std::string& decidedBy) {
  return decide(id, ParkedStatus::approved, decidedBy);
}

bool ApprovalManager::reject(const std::string& id, const std::string& decidedBy) {
  return decide(id, ParkedStatus::rejected, decidedBy);
}

// Shared by approve and reject. False means the approval is unknown, already decided, expired or
// cancelled; the earlier outcome then stands and no second resume goes out.
bool ApprovalManager::decide(const std::string& id, ParkedStatus decision,
                             const std::string& decidedBy) {
  requireFits(_table(), "decided_by", decidedBy, "The name of who decided");
  const bool claimed = claim(id, {{"status", parkedWord(decision)},
                                  {"decided_by", decidedBy},
                                  {"reason", base::Null{}},
                                  {"resolved_at", toStoredSeconds(now())}});
  if (!claimed) return false;
  dispatchResume(id);
  return true;
}

// Newest first, with the id as second key so that requests made at the same time keep a steady
// order.
std::vector<WorkflowPendingApproval> ApprovalManager::listPending() {
  return _database.select<WorkflowPendingApproval>(
      "SELECT * FROM workflow_pending_approvals WHERE status = 'pending' "
      "ORDER BY requested_at DESC, id DESC",
      {}, [](const base::Statement& row) { return WorkflowPendingApproval::fromRow(row); });
}

bool ApprovalManager::resumesOn(ParkedStatus status) const {
  return status == ParkedStatus::approved || status == ParkedStatus::rejected ||
         status == ParkedStatus::expired;
}

std::optional<ParkedSignalManager::Resume> ApprovalManager::resumeCommandFor(
    const std::string& id) {
  std::optional<WorkflowPendingApproval> row = rowById(id);
  if (!row || !resumesOn(row->parkedStatus())) return std::nullopt;
  if (row->parkedStatus() == ParkedStatus::expired) {
    return Resume{row->instanceId, std::make_shared<ApprovalExpired>(row->nodeId, row->id)};
  }
  // Approval and rejection share this command; the status word from the row tells the node which
  // it was.
  return Resume{row->instanceId,
                std::make_shared<ApprovalResolved>(row->nodeId, row->status, row->decidedBy,
                                                   row->reason, row->id)};
}

// --- CallbackManager ---

std::optional<WorkflowCallbackState> CallbackManager::rowById(const std::string& id) {
  return rowOf<WorkflowCallbackState>(_database, _table(), id);
}

// Reads the whole row and not just its status, because a repeated registration must return the
// token handed out the first time: deliver finds the callback by the stored token alone.
std::pair<std::string, std::string> CallbackManager::registerCallback(const std::string& id,
                                                                      const std::string& instanceId,
                                                                      const std::string& nodeId,
                                                                      base::WallTime timeoutAt) {
  if (std::optional<WorkflowCallbackState> existing = rowById(id)) {
    armTimeout(id, existing->parkedStatus(), existing->timeoutAt);
    return {id, existing->callbackToken};
  }
  std::string token = base::uuidV4();
  // A UUID's usual text has 36 characters, four of them hyphens, which leaves a token of 32.
  std::erase(token, '-');
  _database.insert(_table(), WorkflowCallbackStatesCompanion::insert(id, instanceId, nodeId, token,
                                                                     now(), timeoutAt)
                                 .values());
  armTimeout(id, kOpen, timeoutAt);
  return {id, token};
}

// Empty for a callback that is unknown, open, expired or cancelled. One resolved without a stored
// body gives an empty object, so the two cases can be told apart.
std::optional<base::Json> CallbackManager::deliveredBody(const std::string& callbackId) {
  std::optional<WorkflowCallbackState> row = rowById(callbackId);
  if (!row || row->parkedStatus() != ParkedStatus::resolved) return std::nullopt;
  return storedBody(row->body);
}

// False stands both for an unknown token and for a callback that is no longer open. A second
// delivery fails its claim and so leaves the first body in place.
bool CallbackManager::deliver(const std::string& token, const base::Json& body) {
  const std::vector<std::string> ids = _database.select<std::string>(
      "SELECT id FROM workflow_callback_states WHERE callback_token = ?", {token},
      [](const base::Statement& row) { return row.getText(0); });
  if (ids.empty()) return false;
  const bool claimed = claim(ids.front(), {{"status", parkedWord(ParkedStatus::resolved)},
                                           {"resolved_at", toStoredSeconds(now())},
                                           {"body", base::dumpCompact(body)}});
  // The claim has stored the body by now, and resumeCommandFor reads it back from the row.
  if (claimed) dispatchResume(ids.front());
  return claimed;
}

bool CallbackManager::resumesOn(ParkedStatus status) const {
  return status == ParkedStatus::resolved || status == ParkedStatus::expired;
}

std::optional<ParkedSignalManager::Resume> CallbackManager::resumeCommandFor(
    const std::string& id) {
  std::optional<WorkflowCallbackState> row = rowById(id);
  if (!row || !resumesOn(row->parkedStatus())) return std::nullopt;
  if (row->parkedStatus() == ParkedStatus::expired) {
    return Resume{row->instanceId, std::make_shared<CallbackExpired>(row->nodeId, row->id)};
  }
  return Resume{row->instanceId,
                std::make_shared<CallbackReceived>(row->nodeId, storedBody(row->body), row->id)};
}

// Once the callback's node has its resume, the same body is offered to waits registered for the
// event type "callback" with the callback's id as key. An expired callback has no body to pass on
// and stops at the status check.
void CallbackManager::afterResume(const std::string& id) {
  std::optional<WorkflowCallbackState> row = rowById(id);
  if (!row || row->parkedStatus() != ParkedStatus::resolved) return;
  _waits.deliverEvent(storedBody(row->body), id, "callback");
}

// Asks all three tables in one statement, and each EXISTS stops at its first match. The run's id
// is shared as ?1, while each table gets the word for its own open status.
bool AbandonedSignals::anyOpen(const std::string& instanceId) {
  // Each table is searched through its index of the run's id. The approvals'
  // status is kept out of the index choice ("+status"): SQLite would
  // otherwise take the (status, requested_at) index and walk every pending
  // approval of every run.
  const std::vector<std::int64_t> found = _database.select<std::int64_t>(
      "SELECT EXISTS (SELECT 1 FROM workflow_wait_states WHERE instance_id = ?1 AND status = ?2) "
      "OR EXISTS (SELECT 1 FROM workflow_pending_approvals WHERE instance_id = ?1 AND "
      "+status = ?3) "
      "OR EXISTS (SELECT 1 FROM workflow_callback_states WHERE instance_id = ?1 AND status = ?4)",
      {instanceId, parkedWord(WaitStateManager::kOpen), parkedWord(ApprovalManager::kOpen),
       parkedWord(CallbackManager::kOpen)},
      [](const base::Statement& row) { return row.getInt(0); });
  return !found.empty() && found.front() != 0;
}

// Rows of nodes in keep also count as open for the first check, so the transaction may run and
// change nothing.
void AbandonedSignals::release(const std::string& instanceId, const std::set<std::string>& keep) {
  // Most runs end with nothing open: one read then spares the write
  // transaction and its three updates.
  if (!anyOpen(instanceId)) return;
  // One transaction for all three kinds, so a stop halfway cannot leave a run with its waits
  // cancelled and its approvals still open.
  _database.transaction([&] {
    _waits.cancelPendingFor(instanceId, keep);
    _approvals.cancelPendingFor(instanceId, keep);
    _callbacks.cancelPendingFor(instanceId, keep);
  });
}

}  // namespace stenza
