#include "bridge/cron_ticker.h"

#include <algorithm>
#include <chrono>

namespace stenza::detail {
namespace {

// How far ahead the next tick is searched: about five years.
constexpr std::chrono::hours kSearchSpan{24 * 1827};

// The loop's timers wait on the steady clock, while ticks are wall times: a
// wait is cut into steps no longer than this, so a wall clock that is set
// back or forward is noticed within a step and the next tick still fires
// on time.
constexpr base::Duration kLongestWait{1000};

// A tick found passed by more than this was skipped by a clock set forward
// (or a loop held up as long): its callback does not run late.
constexpr base::Duration kLateLimit{60'000};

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
  // A clock set back does not repeat the ticks already fired.
  if (task.fired) after = std::max(after, *task.fired);
  auto tick = nextTick(task.schedule, after, after + kSearchSpan);
  if (!tick) return;
  auto delay = std::chrono::ceil<base::Duration>(*tick - _loop.clock().now());
  delay = std::clamp(delay, base::Duration(0), kLongestWait);
  task.timer = _loop.startTimer(delay, [this, id, tick = *tick] { fire(id, tick); });
  task.armed = true;
}

void CronTicker::fire(TaskId id, base::WallTime tick) {
  auto it = _tasks.find(id);
  if (it == _tasks.end()) return;
  // Not there yet (a step of the wait ended, the wall clock lags the loop's
  // timers, or it was set back): wait again from now.
  const base::WallTime now = _loop.clock().now();
  if (now < tick) {
    arm(id, now);
    return;
  }
  // Armed for the next tick before the callback runs, so a failing callback
  // does not end the schedule. Ticks a clock set forward skipped are left to
  // the catch-up of the schedule's owner; the search starts no later than
  // the late limit behind now, so a tick a held-up loop passed by less than
  // that still fires.
  it->second.fired = tick;
  arm(id, std::max(tick, now - kLateLimit));
  if (now - tick > kLateLimit) return;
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
