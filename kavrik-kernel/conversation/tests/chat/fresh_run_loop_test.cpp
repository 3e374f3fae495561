/*
 * Tests that a request handed to run_on_fresh_run_loop runs on another thread with a loop of its
 * own, and that its result comes back by value. They also cover a call from inside a running loop,
 * calls made at the same time, and a request that throws.
 */
#include "kavrik_conversation/chat/fresh_run_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace kavrik {
namespace {

TEST(FreshRunLoopTest, RunsTheRequestOnAnotherThreadWithItsOwnLoop) {
  const std::thread::id caller = std::this_thread::get_id();
  const auto [value, other_thread] = run_on_fresh_run_loop([caller](base::RunLoop& loop) {
    int ran = 0;
    loop.post([&ran] { ++ran; });
    loop.startTimer(base::Duration(1), [&ran] { ran += 10; });
    // The post adds 1 and the timer 10, so 11 proves that both ran before the loop had nothing
    // pending.
    while (loop.hasPending()) {
      loop.runFor(base::Duration(5));
    }
    return std::make_pair(ran, std::this_thread::get_id() != caller);
  });
  EXPECT_EQ(value, 11);
  EXPECT_TRUE(other_thread);
}

TEST(FreshRunLoopTest, WorksFromInsideARunningLoopWithoutDisturbingIt) {
  base::SystemClock clock;
  base::RunLoop outer(clock);
  std::vector<std::string> order;
  outer.post([&] {
    order.push_back("outer before");
    // The inner request posts to its own loop; nothing reaches the outer one.
    order.push_back(run_on_fresh_run_loop([](base::RunLoop& loop) {
      std::string text;
      loop.post([&text] { text = "inner"; });
      loop.runUntilIdle();
      return text;
    }));
    // Queued after the inner call returns; it runs only if the outer loop is still working.
    outer.post([&] { order.push_back("outer after"); });
  });
  outer.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"outer before", "inner", "outer after"}));
}

TEST(FreshRunLoopTest, ConcurrentCallsEachGetTheirOwnResult) {
  std::string first;
  std::string second;
  std::thread a(
      [&] { first = run_on_fresh_run_loop([](base::RunLoop&) { return std::string("a"); }); });
  std::thread b(
      [&] { second = run_on_fresh_run_loop([](base::RunLoop&) { return std::string("b"); }); });
  // Both threads write through references, so the strings may be read only after the joins.
  a.join();
  b.join();
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "b");
}

TEST(FreshRunLoopDeathTest, AThrowingRequestStopsTheProgramWithTheFixedMessage) {
  // This style runs the death test in a freshly started process, which avoids forking while other
  // threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      run_on_fresh_run_loop([](base::RunLoop&) -> int { throw std::runtime_error("boom"); }),
      "fresh runtime thread panicked or failed to build");
}

}  // namespace
}  // namespace kavrik
