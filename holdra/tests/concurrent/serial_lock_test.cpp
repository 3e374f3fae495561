/*
 * Checks that a SerialLock runs actions one at a time, passes on their results and exceptions, and
 * lets the context that holds it run further actions at once. The tests record what ran in a plain
 * vector and compare the order.
 */
#include "holdra/serial_lock.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace holdra {
namespace {

TEST(SerialLockTest, RunsActionsInOrderAndAFailureDoesNotStopTheLine) {
  SerialLock lock;
  std::vector<std::string> ran;
  EXPECT_THROW(lock.run([&] {
    ran.push_back("A");
    throw std::runtime_error("A failed");
  }),
               std::runtime_error);
  lock.run([&] { ran.push_back("B"); });
  const int answer = lock.run([&] {
    ran.push_back("C");
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(lock.isHeldByCurrentContext());
}

TEST(SerialLockTest, NestedRunExecutesAtOnce) {
  SerialLock lock;
  std::vector<std::string> ran;
  lock.run([&] {
    EXPECT_TRUE(lock.isHeldByCurrentContext());
    ran.push_back("outer");
    lock.run([&] { ran.push_back("inner"); });
    ran.push_back("outer end");
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner", "outer end"}));
}

TEST(SerialLockTest, HoldKeepsOtherThreadsOutUntilReleased) {
  SerialLock lock;
  std::vector<std::string> ran;
  SerialLock::Hold hold = lock.acquire();
  EXPECT_TRUE(lock.isHeldByCurrentContext());
  // The vector has no mutex of its own: both threads append inside lock.run, and the final read
  // comes after join().
  std::thread other([&] {
    EXPECT_FALSE(lock.isHeldByCurrentContext());
    lock.run([&] { ran.push_back("other"); });
  });
  // Inside the hold this thread nests freely.
  lock.run([&] { ran.push_back("holder"); });
  // Must come before join(): the other thread's run() waits for this hold, so joining first would
  // never return.
  hold.release();
  other.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"holder", "other"}));
  EXPECT_FALSE(lock.isHeldByCurrentContext());
}

}  // namespace
}  // namespace holdra
