/*
 * Drives a RunLoop on a ManualClock, so timers fire on fake time without real waiting. Posted
 * tasks and due timers run when the test calls runUntilIdle, processDue or runFor, and runFor also
 * moves the clock forward. Tasks may post or start timers themselves, and other threads may post.
 */
#include "base/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"

using namespace base;
using namespace std::chrono_literals;

TEST(RunLoop, PostedTasksRunInOrder) {
  ManualClock clock;
  RunLoop loop(clock);
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Posted while the first task runs, this goes behind the second, and the same runUntilIdle
    // call still runs it, hence the count of 3.
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.hasPending());
}

TEST(RunLoop, TimersFireOnFakeTime) {
  ManualClock clock;
  RunLoop loop(clock);
  std::vector<std::string> fired;
  loop.startTimer(300ms, [&] { fired.push_back("once@300"); });
  auto repeating = loop.startRepeating(100ms, [&] { fired.push_back("tick"); });
  auto cancelled = loop.startTimer(50ms, [&] { fired.push_back("never"); });
  loop.cancel(cancelled);
  // runUntilIdle does not advance the clock, so nothing is due yet; the cancelled 50ms timer no
  // longer counts, which leaves 100ms as the next.
  EXPECT_EQ(loop.runUntilIdle(), 0u);
  EXPECT_EQ(loop.nextDueIn(), 100ms);
  loop.runFor(350ms);
  // At equal due times the timer started first fires first.
  EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick", "once@300", "tick"}));
  EXPECT_TRUE(loop.isActive(repeating));
  loop.cancel(repeating);
  loop.runFor(1s);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(loop.nextDueIn(), std::nullopt);
}

TEST(RunLoop, TimerStartedInsideATaskUsesTheCurrentTime) {
  ManualClock clock;
  RunLoop loop(clock);
  WallTime firedAt;
  // The inner delay counts from the fake time at which the outer timer fired, so the result is 1s
  // + 1s = 2s, whatever the length of the span.
  loop.startTimer(1s, [&] { loop.startTimer(1s, [&] { firedAt = clock.now(); }); });
  auto start = clock.now();
  loop.runFor(5s);
  EXPECT_EQ(firedAt - start, 2s);
}

TEST(RunLoop, AThrowingTaskDoesNotStopTheLoop) {
  ManualClock clock;
  RunLoop loop(clock);
  LogCapture capture;
  bool after = false;
  loop.post([] { throw std::runtime_error("bad task"); });
  loop.post([&] { after = true; });
  loop.runUntilIdle();
  EXPECT_TRUE(after);
  EXPECT_TRUE(capture.contains("base.RunLoop", "bad task"));
}

TEST(RunLoop, PostFromAnotherThreadRunsOnTheLoop) {
  ManualClock clock;
  RunLoop loop(clock);
  std::thread::id ranOn;
  std::thread worker([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(loop.processDue(), 1u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// runFor sleeps on its clock between timers and stops at the end of the
// span, neither sooner nor later.
TEST(RunLoop, RunForSleepsBetweenTimersUpToTheSpan) {
  ManualClock clock;
  RunLoop loop(clock);
  int ticks = 0;
  loop.startRepeating(10ms, [&] { ++ticks; });
  const auto start = clock.steadyNow();
  // Ticks come at 10, 20 and 30ms; the clock then moves on to 35ms, which is 5ms before the tick
  // at 40ms.
  EXPECT_EQ(loop.runFor(35ms), 3u);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.steadyNow() - start, 35ms);
  EXPECT_EQ(loop.nextDueIn(), 5ms);
}

// The wake hook tells an outside event loop of new work: a post from any
// thread, after the task is queued, and every new timer.
TEST(RunLoop, TheWakeHookHearsPostsFromOtherThreadsAndNewTimers) {
  ManualClock clock;
  RunLoop loop(clock);
  std::atomic<int> wakes{0};
  std::atomic<bool> queuedWhenWoken{false};
  // The worker's post runs this hook on the worker thread, so the variables it writes are atomic.
  loop.setWakeHook([&] {
    ++wakes;
    queuedWhenWoken = loop.nextDueIn() == Duration{0};
  });
  std::thread worker([&] { loop.post([] {}); });
  worker.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(queuedWhenWoken);
  EXPECT_EQ(loop.processDue(), 1u);

  const RunLoop::TimerId first = loop.startTimer(Duration{50}, [] {});
  loop.startRepeating(Duration{70}, [] {});
  // One wake came from the post and two from the timers; the cancel below adds none.
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(loop.nextDueIn(), Duration{50});
  loop.cancel(first);
  EXPECT_EQ(wakes, 3);
}
