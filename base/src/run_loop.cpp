/*
 * Runs posted tasks and timers one at a time on the thread that drives the loop. Posted tasks wait
 * in a queue guarded by _postMutex, while timers have no lock and belong to the loop's own thread.
 * The run methods differ in when they stop, but all pass tasks through runGuarded, so an exception
 * goes to the error handler and the loop carries on. An outside waiter learns from nextDueIn() how
 * long it may sleep, and the wake hook signals that the answer may have changed.
 */
#include "base/run_loop.h"

#include <algorithm>

#include "base/exception_text.h"
#include "base/log.h"

namespace base {

namespace {
// A repeating timer never fires more often than this, so that a zero
// interval cannot spin the loop.
constexpr Duration kMinInterval{1};
}  // namespace

RunLoop::RunLoop(Clock& clock) : _clock(clock) {
  _onError = [](std::exception_ptr error) {
    logger("base.RunLoop")->error("task failed: {}", exceptionText(error));
  };
}

void RunLoop::post(Task task) {
  {
    std::lock_guard lock(_postMutex);
    _posted.push_back(std::move(task));
  }
  // Called after the lock is released, so a hook that takes the lock itself, for instance through
  // nextDueIn(), does not deadlock.
  if (_wake) _wake();
}

void RunLoop::setWakeHook(std::function<void()> hook) { _wake = std::move(hook); }

RunLoop::TimerId RunLoop::startTimer(Duration delay, Task task) {
  TimerId id = _nextId++;
  // A negative delay counts as zero, which makes the timer due at once.
  _timers.emplace(
      id, Timer{_clock.steadyNow() + std::max(delay, Duration{0}), Duration{0}, std::move(task)});
  if (_wake) _wake();
  return id;
}

RunLoop::TimerId RunLoop::startRepeating(Duration interval, Task task) {
  interval = std::max(interval, kMinInterval);
  TimerId id = _nextId++;
  _timers.emplace(id, Timer{_clock.steadyNow() + interval, interval, std::move(task)});
  if (_wake) _wake();
  return id;
}

void RunLoop::cancel(TimerId id) { _timers.erase(id); }

bool RunLoop::isActive(TimerId id) const { return _timers.count(id) > 0; }

void RunLoop::setErrorHandler(std::function<void(std::exception_ptr)> handler) {
  _onError = std::move(handler);
}

void RunLoop::runGuarded(const Task& task) {
  try {
    task();
  } catch (...) {
    _onError(std::current_exception());
  }
}

bool RunLoop::runOnePosted() {
  Task task;
  {
    std::lock_guard lock(_postMutex);
    if (_posted.empty()) return false;
    task = std::move(_posted.front());
    _posted.pop_front();
  }
  // The task runs outside the lock, so it may post further tasks.
  runGuarded(task);
  return true;
}

bool RunLoop::runOneDueTimer() {
  auto now = _clock.steadyNow();
  auto due = std::min_element(_timers.begin(), _timers.end(), [](const auto& a, const auto& b) {
    return a.second.due < b.second.due;
  });
  if (due == _timers.end() || due->second.due > now) return false;
  Task task;
  if (due->second.interval.count() > 0) {
    // Runs a copy, because the task may cancel its own timer, which would otherwise destroy the
    // function while it is running.
    task = due->second.task;
    due->second.due += due->second.interval;
    // A loop that fell behind skips the missed ticks instead of firing them in a burst.
    if (due->second.due <= now) due->second.due = now + due->second.interval;
  } else {
    // Erased before it runs, so inside its own task a single-shot timer is no longer active.
    task = std::move(due->second.task);
    _timers.erase(due);
  }
  runGuarded(task);
  return true;
}

std::size_t RunLoop::processDue() {
  std::size_t ran = 0;
  std::size_t posted;
  {
    std::lock_guard lock(_postMutex);
    posted = _posted.size();
  }
  // Only what was posted before this call, so a task that posts again waits a turn.
  for (std::size_t i = 0; i < posted && runOnePosted(); ++i) ++ran;
  while (runOneDueTimer()) ++ran;
  return ran;
}

// Posted tasks go before due timers, and work added by a task is run too. A task that always posts
// another keeps this from returning.
std::size_t RunLoop::runUntilIdle() {
  std::size_t ran = 0;
  for (;;) {
    if (runOnePosted() || runOneDueTimer()) {
      ++ran;
      continue;
    }
    return ran;
  }
}

std::optional<std::chrono::steady_clock::time_point> RunLoop::earliestDue() const {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const auto& [id, timer] : _timers) {
    if (!earliest || timer.due < *earliest) earliest = timer.due;
  }
  return earliest;
}

std::optional<Duration> RunLoop::nextDueIn() const {
  {
    std::lock_guard lock(_postMutex);
    if (!_posted.empty()) return Duration{0};
  }
  auto earliest = earliestDue();
  if (!earliest) return std::nullopt;
  auto now = _clock.steadyNow();
  if (*earliest <= now) return Duration{0};
  // Rounds up, since rounding down could wake the waiter just before the timer is due, with
  // nothing to run yet.
  return std::chrono::ceil<Duration>(*earliest - now);
}

bool RunLoop::hasPending() const { return nextDueIn().has_value(); }

// Even a zero span runs what is ready once. After that it sleeps until the next timer or the end,
// whichever comes first.
std::size_t RunLoop::runFor(Duration span) {
  auto end = _clock.steadyNow() + span;
  std::size_t ran = 0;
  for (;;) {
    ran += runUntilIdle();
    auto now = _clock.steadyNow();
    if (now >= end) return ran;
    auto earliest = earliestDue();
    auto until = (earliest && *earliest < end) ? *earliest : end;
    _clock.sleepFor(std::chrono::ceil<Duration>(until - now));
  }
}

}  // namespace base
