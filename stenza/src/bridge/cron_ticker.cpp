#include "bridge/cron_ticker.h"

#include <chrono>

namespace stenza::detail {
namespace {

// How far ahead the next tick is searched: about five years.
constexpr std::chrono::hours kSearchSpan{24 * 1827};

}  // namespace

CronTicker::TaskId CronTicker::schedule(CronSchedule schedule, std::function<void()> callback) {
  if (_closed) return 0;
  TaskId id = _next++;
  _tasks.emplace(id, Task{std::move(schedule), std::move(callback)});
  arm(id, _loop.clock().now());
  return id;
}

void CronTicker::arm(TaskId id, base::WallTime after) {
  auto it = _tasks.find(id);
  if (it == _tasks.end()) return;
  auto& task = it->second;
  task.armed = false;
  auto tick = nextTick(task.schedule, after, after + kSearchSpan);
  if (!tick) return;
  auto delay = std::chrono::ceil<base::Duration>(*tick - _loop.clock().now());
  if (delay.count() < 0) delay = base::Duration(0);
  task.timer = _loop.startTimer(delay, [this, id, tick = *tick] { fire(id, tick); });
  task.armed = true;
}

void CronTicker::fire(TaskId id, base::WallTime tick) {
  auto it = _tasks.find(id);
  if (it == _tasks.end()) return;
  // The wall clock may lag the loop's timers; wait for the tick itself.
  if (_loop.clock().now() < tick) {
    arm(id, tick - std::chrono::seconds(1));
    return;
  }
  // Armed for the next tick before the callback runs, so a failing callback
  // does not end the schedule.
  arm(id, tick);
  auto callback = it->second.callback;
  callback();
}

void CronTicker::cancel(TaskId id) {
  auto it = _tasks.find(id);
  if (it == _tasks.end()) return;
  _loop.cancel(it->second.timer);
  _tasks.erase(it);
}

void CronTicker::close() {
  _closed = true;
  for (auto& [id, task] : _tasks) _loop.cancel(task.timer);
  _tasks.clear();
}

bool CronTicker::isArmed(TaskId id) const {
  auto it = _tasks.find(id);
  return it != _tasks.end() && it->second.armed;
}

}  // namespace stenza::detail
