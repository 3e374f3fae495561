/*
 * Starts workflows on cron schedules and deals with ticks that were missed. The ticker calls
 * fire() for ticks on time, while catchUp() looks for missed ones, once after activation and then
 * in a repeating sweep. Both rely on a cursor stored per trigger in the database, marking the time
 * up to which ticks are settled. Both start the run before moving the cursor, so a failed start
 * leaves the tick to be found again. Maps in memory, keyed by workflow and node id, hold the armed
 * triggers, their ticker tasks and their last fire times.
 */
#include "stenza/schedule_trigger_activator.h"

#include "bridge/cron_ticker.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/time_text.h"
#include "stenza/value_text.h"
#include "stenza/workflow_rows.h"
#include "trigger/trigger_support.h"

namespace stenza {
namespace {

using std::chrono::seconds;

// Catch-ups look back at most about five years.
constexpr std::chrono::hours kCatchUpSpan{24 * 1827};

constexpr std::string_view kActivatorWhere = "trigger:SCHEDULE_TRIGGER";

}  // namespace

ScheduleTriggerActivator::ScheduleTriggerActivator(RunStarter& starter, WorkflowDatabase& database,
                                                   base::RunLoop& loop, WorkflowObserver* observer)
    : _starter(starter),
      _database(database),
      _loop(loop),
      _observer(observer),
      _ticker(std::make_unique<detail::CronTicker>(loop)) {}

ScheduleTriggerActivator::~ScheduleTriggerActivator() {
  if (_sweep) _loop.cancel(*_sweep);
}

NodeTypeRulesPtr ScheduleTriggerActivator::rules() const {
  static const NodeTypeRulesPtr shared = std::make_shared<const ScheduleTriggerRules>();
  return shared;
}

void ScheduleTriggerActivator::activate(const base::Json& config, const std::string& triggerNodeId,
                                        const std::string& workflowId) {
  auto cron = config.find("cron");
  if (cron == config.end() || !cron->is_string() || cron->get_ref<const std::string&>().empty()) {
    throw TriggerConfigError("SCHEDULE_TRIGGER requires a non-empty \"cron\" config string.");
  }
  auto schedule = parseCronExpression(cron->get_ref<const std::string&>());
  Missed missed = Missed::skip;
  auto policy = config.find("missed");
  // An absent "missed" means skip; a null or any other value is refused.
  if (policy != config.end() && *policy == "once") {
    missed = Missed::once;
  } else if (policy != config.end() && *policy != "skip") {
    throw TriggerConfigError("SCHEDULE_TRIGGER \"missed\" must be \"skip\" or \"once\", got " +
                             valueText(*policy) + ".");
  }
  auto key = detail::triggerKey(workflowId, triggerNodeId);
  // Without this, activating the same trigger again would leave the old ticker task running beside
  // the new one.
  cancelTask(key);
  _armed.insert_or_assign(key, Armed{workflowId, triggerNodeId, schedule, missed});
  _tasks[key] = _ticker->schedule(schedule, [this, key] { fire(key); });
  // A trigger with no cursor starts at the current time, so ticks before its first activation
  // never count as missed.
  if (!readCursor(workflowId, triggerNodeId)) {
    writeCursor(workflowId, triggerNodeId, _loop.clock().now());
  } else {
    // Only the first key posts a call, so triggers activated in the same turn of the loop are
    // caught up together in one transaction.
    if (_pendingCatchUps.empty()) _loop.post([this] { runPendingCatchUps(); });
    _pendingCatchUps.push_back(key);
  }
  if (!_sweep) _sweep = _loop.startRepeating(kSweepInterval, [this] { sweep(); });
}

void ScheduleTriggerActivator::runPendingCatchUps() {
  auto keys = std::move(_pendingCatchUps);
  // activate() decides whether to post by this list being empty, so it has to be empty before any
  // run is started below.
  _pendingCatchUps.clear();
  try {
    _database.transaction([&] {
      for (const auto& key : keys) {
        auto armed = _armed.find(key);
        if (armed == _armed.end()) continue;
        // A copy, since starting a run may change _armed and invalidate the iterator.
        Armed entry = armed->second;
        catchUp(entry, seconds(0));
      }
    });
  } catch (const std::exception& error) {
    detail::reportSwallowed(_observer, kActivatorWhere, error);
  }
}

void ScheduleTriggerActivator::sweep() {
  // Copies: a catch-up may change the armed triggers.
  std::vector<Armed> armed;
  for (const auto& [key, entry] : _armed) armed.push_back(entry);
  for (const auto& entry : armed) catchUp(entry, kSweepSlack);
}

void ScheduleTriggerActivator::fire(const std::string& key) {
  auto now = _loop.clock().now();
  auto last = _lastFire.find(key);
  // Covers a clock that was set back: after a fire at 10:00:00, a clock moved to 09:59:00 causes
  // no further fires until it reaches 10:00:00 again.
  if (last != _lastFire.end() && last->second > now) return;
  _lastFire[key] = now;
  auto armed = _armed.find(key);
  if (armed == _armed.end()) return;
  Armed entry = armed->second;
  // Drops the fraction, since the ticker calls a little after the tick: 10:00:00.012 becomes
  // 10:00:00. The idempotency key and the cursor both use this value.
  auto tick = std::chrono::floor<seconds>(now);
  try {
    startRun(entry.workflowId, entry.triggerNodeId, tick, false);
    // The start may have deactivated this very trigger, and deactivate() has then written a cursor
    // that must not be overwritten.
    if (_armed.count(key) != 0) writeCursor(entry.workflowId, entry.triggerNodeId, tick);
  } catch (const std::exception& error) {
    detail::reportSwallowed(_observer, kActivatorWhere, error);
  }
}

void ScheduleTriggerActivator::catchUp(const Armed& armed, seconds slack) {
  try {
    auto cursor = readCursor(armed.workflowId, armed.triggerNodeId);
    // A catch-up that was posted before shutdown() can still run after it, hence the _closing
    // test.
    if (!cursor || _closing) return;
    auto now = _loop.clock().now();
    // The slack leaves recent ticks to fire(). With 5 seconds of slack at 10:00:02, the search
    // ends at 09:59:57 and the 10:00:00 tick is not yet taken for missed.
    auto until = now - slack;
    // A very old cursor is moved forward, which bounds the search.
    auto after = std::max(*cursor, until - kCatchUpSpan);
    auto tick = latestTick(armed.schedule, after, until);
    if (!tick) return;
    // The skip policy settles everything missed by moving the cursor to now without a run.
    if (armed.missed == Missed::skip) {
      writeCursor(armed.workflowId, armed.triggerNodeId, now);
      return;
    }
    // However many ticks were missed, only the latest is run. For an hourly schedule with the
    // cursor at 08:00 and the time 11:30, one run starts for 11:00 and the cursor moves there.
    startRun(armed.workflowId, armed.triggerNodeId, *tick, true);
    writeCursor(armed.workflowId, armed.triggerNodeId, *tick);
  } catch (const std::exception& error) {
    detail::reportSwallowed(_observer, kActivatorWhere, error);
  }
}

void ScheduleTriggerActivator::startRun(const std::string& workflowId,
                                        const std::string& triggerNodeId, base::WallTime tick,
                                        bool late) {
  auto now = _loop.clock().now();
  RunStartRequest request;
  request.definitionId = workflowId;
  // Built from the tick and not the current time, so a second attempt at the same tick carries the
  // same key.
  request.idempotencyKey =
      "schedule:" + workflowId + ":" + triggerNodeId + ":" + base::isoUtcMillis(tick);
  request.inputs = detail::triggerInputs(base::Json{{"type", "scheduled"},
                                                    {"triggerNodeId", triggerNodeId},
                                                    {"firedAt", isoLocal(now)},
                                                    {"scheduledFor", isoLocal(tick)},
                                                    {"late", late},
                                                    {"event", base::Json::object()}});
  _starter.start(request);
}

std::optional<base::WallTime> ScheduleTriggerActivator::readCursor(
    const std::string& workflowId, const std::string& triggerNodeId) {
  auto rows = _database.select<std::optional<std::string>>(
      "SELECT cursor FROM workflow_trigger_states WHERE workflow_id = ? AND trigger_node_id = ?",
      {workflowId, triggerNodeId},
      [](const base::Statement& row) { return row.getOptionalText(0); });
  // A row whose cursor is null counts as no cursor.
  if (rows.empty() || !rows.front()) return std::nullopt;
  return base::parseIsoUtc(*rows.front());
}

void ScheduleTriggerActivator::writeCursor(const std::string& workflowId,
                                           const std::string& triggerNodeId, base::WallTime time) {
  WorkflowTriggerStatesCompanion row;
  row.workflowId = workflowId;
  row.triggerNodeId = triggerNodeId;
  row.cursor = std::optional<std::string>(base::isoUtcMillis(time));
  row.lastPolledAt = std::optional<base::WallTime>(_loop.clock().now());
  _database.upsert(tables::workflowTriggerStates(), row.values());
}

void ScheduleTriggerActivator::cancelTask(const std::string& key) {
  auto task = _tasks.find(key);
  if (task == _tasks.end()) return;
  _ticker->cancel(task->second);
  _tasks.erase(task);
}

void ScheduleTriggerActivator::deactivate(const std::string& triggerNodeId,
                                          const std::string& workflowId) {
  auto key = detail::triggerKey(workflowId, triggerNodeId);
  _lastFire.erase(key);
  cancelTask(key);
  bool wasArmed = _armed.erase(key) != 0;
  // Ticks up to now are settled, so a later activation looks for missed ones from this moment on.
  // A trigger that was not armed leaves its cursor alone.
  if (wasArmed && !_closing) writeCursor(workflowId, triggerNodeId, _loop.clock().now());
}

void ScheduleTriggerActivator::shutdown() {
  // No cursor is written on shutdown. Each keeps its last settled time, so ticks that fall while
  // the host is down can be found at the next activation.
  _closing = true;
  if (_sweep) _loop.cancel(*_sweep);
  _sweep.reset();
  for (const auto& [key, task] : _tasks) _ticker->cancel(task);
  _tasks.clear();
  _armed.clear();
  _ticker->close();
}

}  // namespace stenza
