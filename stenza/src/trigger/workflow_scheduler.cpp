/*
 * Starts workflow runs at the times given by cron expressions in the workflow_schedules table.
 * boot() arms a ticker task for each enabled row, and each tick calls fire(), which reads the row
 * again, stamps it and hands a run request to the starter. _tasks maps a schedule id to its ticker
 * task, so that arm() can replace a task and shutdown() can cancel them.
 */
#include "bridge/cron_ticker.h"
#include "stenza/schedule_trigger_activator.h"
#include "stenza/time_text.h"
#include "stenza/workflow_rows.h"
#include "trigger/trigger_support.h"

namespace stenza {
namespace {

constexpr std::string_view kSchedulerWhere = "WorkflowScheduler";

}  // namespace

WorkflowScheduler::WorkflowScheduler(WorkflowDatabase& database, RunStarter& starter,
                                     base::RunLoop& loop, WorkflowObserver* observer)
    : _database(database),
      _starter(starter),
      _loop(loop),
      _observer(observer),
      _ticker(std::make_unique<detail::CronTicker>(loop)) {}

// Defined here, where CronTicker is a complete type, as the unique_ptr needs to delete it.
WorkflowScheduler::~WorkflowScheduler() = default;

void WorkflowScheduler::boot() {
  auto rows = _database.select<std::pair<std::string, std::string>>(
      "SELECT id, cron_expression FROM workflow_schedules WHERE enabled = 1 ORDER BY rowid", {},
      [](const base::Statement& row) { return std::make_pair(row.getText(0), row.getText(1)); });
  for (const auto& [id, cron] : rows) {
    try {
      arm(id, cron);
    } catch (const FormatError& error) {
      // One bad row must not keep the other schedules, or the runtime, from
      // starting.
      detail::triggerLog()->warn("workflow_schedules row {} skipped: {}", id, error.what());
    }
  }
}

void WorkflowScheduler::arm(const std::string& scheduleId, const std::string& cronExpression) {
  // Cancelling the earlier task keeps one task per schedule id. This happens before parsing, so an
  // expression that fails to parse leaves the schedule unarmed.
  if (auto task = _tasks.find(scheduleId); task != _tasks.end()) {
    _ticker->cancel(task->second);
    _tasks.erase(task);
  }
  auto schedule = parseCronExpression(cronExpression);
  _tasks[scheduleId] = _ticker->schedule(schedule, [this, scheduleId] { fire(scheduleId); });
}

void WorkflowScheduler::fire(const std::string& scheduleId) {
  try {
    auto rows = _database.select<WorkflowSchedule>(
        "SELECT * FROM workflow_schedules WHERE id = ?", {scheduleId},
        [](const base::Statement& row) { return WorkflowSchedule::fromRow(row); });
    // The task holds just the id, so a row deleted or disabled since arming is noticed here and
    // the tick does nothing.
    if (rows.empty() || !rows.front().enabled) return;
    auto now = _loop.clock().now();
    WorkflowSchedulesCompanion update;
    update.lastFiredAt = std::optional<base::WallTime>(now);
    // The stamp is written before the start, so it stays even if the start throws.
    _database.update(tables::workflowSchedules(), update.values(), Where::equals("id", scheduleId));
    RunStartRequest request;
    request.definitionId = rows.front().definitionId;
    request.inputs = detail::triggerInputs(
        base::Json{{"type", "scheduled"}, {"scheduleId", scheduleId}, {"firedAt", isoLocal(now)}});
    _starter.start(request);
  } catch (const std::exception& error) {
    // Nothing waits on a tick, so a failure is reported here and does not travel up into the
    // ticker.
    detail::reportSwallowed(_observer, kSchedulerWhere, error);
  }
}

void WorkflowScheduler::shutdown() {
  for (const auto& [id, task] : _tasks) _ticker->cancel(task);
  _tasks.clear();
  _ticker->close();
}

}  // namespace stenza
