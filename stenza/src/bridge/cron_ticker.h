#pragma once
// CronTicker: the cron-style periodic scheduler of the triggers, on the
// RunLoop. A task's callback runs at every local-time second its schedule
// matches (a schedule without seconds at second 0). Callbacks run on the
// loop one at a time, so a callback never overlaps itself. The search for
// the next tick looks about five years ahead; a schedule that never fires
// is simply not armed. The wall clock is read at least once a second, so a
// clock set back or forward is followed at once: the ticks already fired are
// not fired again when it is set back, and the ticks it skips when set
// forward are not fired late.
//
// Threading: use from the RunLoop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "base/run_loop.h"
#include "stenza/cron.h"

namespace stenza::detail {

class CronTicker {
 public:
  using TaskId = std::uint64_t;

  // The loop must outlive the ticker.
  explicit CronTicker(base::RunLoop& loop) : _loop(loop) {}
  CronTicker(const CronTicker&) = delete;
  CronTicker& operator=(const CronTicker&) = delete;
  ~CronTicker() { close(); }

  TaskId schedule(CronSchedule schedule, std::function<void()> callback);
  // Unknown or cancelled ids are ignored.
  void cancel(TaskId id);
  // Cancels every task; later schedules are refused (return 0).
  void close();
  bool isArmed(TaskId id) const;

 private:
  struct Task {
    CronSchedule schedule;
    std::function<void()> callback;
    base::RunLoop::TimerId timer = 0;
    bool armed = false;
    // The last tick fired.
    std::optional<base::WallTime> fired;
  };
  void arm(TaskId id, base::WallTime after);
  void fire(TaskId id, base::WallTime tick);

  base::RunLoop& _loop;
  std::map<TaskId, Task> _tasks;
  TaskId _next = 1;
  bool _closed = false;
};

}  // namespace stenza::detail
