#pragma once
// RunLoop: the application library's single thread of control. Tasks and
// timers run one at a time, in order, on the thread that drives the loop.
// Tests drive it by hand over a ManualClock (runUntilIdle, runFor); the
// screens drive the same loop from Qt's event loop (processDue on a timer,
// nextDueIn for its interval).
//
// The thread that drives the loop is the one every comment of the App calls
// "the GUI thread": in the window Qt's event loop drives the loop there; a
// program without a window drives it from its main thread. The store's
// engine, its writes and the screens live on it.
//
// Threading: use from one thread. post() alone may be called from other
// threads; the task then runs on the GUI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace base {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  explicit RunLoop(Clock& clock);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  Clock& clock() { return _clock; }

  // Runs the task soon, after those already posted.
  void post(Task task);
  // One-shot timer: runs once the delay has passed.
  TimerId startTimer(Duration delay, Task task);
  // Repeating timer: first after one interval, then every interval.
  TimerId startRepeating(Duration interval, Task task);
  // Stops a timer; unknown or finished ids are ignored.
  void cancel(TimerId id);
  bool isActive(TimerId id) const;

  // Runs posted tasks and due timers until none is left to run now.
  // Returns how many callbacks ran.
  std::size_t runUntilIdle();
  // Runs for a span of time: with a ManualClock, advances it timer by timer,
  // running whatever falls due, up to now + span; with a real clock, sleeps
  // between timers. Returns how many callbacks ran.
  std::size_t runFor(Duration span);
  // Runs what is due now, once (for an outside event loop).
  std::size_t processDue();
  // Time until the next timer is due (zero when tasks are waiting, nullopt
  // when nothing is scheduled).
  std::optional<Duration> nextDueIn() const;
  bool hasPending() const;

  // Called whenever the loop gets new work: a posted task (from any thread,
  // on the posting thread, after the task is queued) or a new timer (on the
  // loop's thread). An outside event loop uses it to wake up and look at
  // nextDueIn again. The hook must be safe to call from any thread; empty
  // (the default) means nobody is told. Set it before other threads post.
  void setWakeHook(std::function<void()> hook);

  // An exception escaping a task is handed here (default: logged and dropped)
  // so that one bad task never stops the loop.
  void setErrorHandler(std::function<void(std::exception_ptr)> handler);

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    Duration interval{0};  // zero for one-shot
    Task task;
  };
  bool runOnePosted();
  bool runOneDueTimer();
  void runGuarded(const Task& task);
  std::optional<std::chrono::steady_clock::time_point> earliestDue() const;

  Clock& _clock;
  mutable std::mutex _postMutex;
  std::deque<Task> _posted;  // Guarded by _postMutex
  std::map<TimerId, Timer> _timers;
  TimerId _nextId = 1;
  std::function<void(std::exception_ptr)> _onError;
  std::function<void()> _wake;
};

}  // namespace base
