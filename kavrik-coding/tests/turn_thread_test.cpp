/*
 * Checks how a thread name is shortened, and that a started thread gets its name and stack size
 * and may throw without ending the process; promises carry what the threads see back to the test.
 */
#include "kavrik_coding/turn_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace kavrik::coding {
namespace {

TEST(TurnThreadTest, NamesAreCutTo15BytesOnACharacterBoundary) {
  EXPECT_EQ(thread_name_for_system("kavrik-coding-turn"), "kavrik-coding-t");
  EXPECT_EQ(thread_name_for_system("short"), "short");
  EXPECT_EQ(thread_name_for_system("fifteen-bytes!!"), "fifteen-bytes!!");
  // "é" takes bytes 14 and 15: it goes whole.
  EXPECT_EQ(thread_name_for_system("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(TurnThreadTest, TheThreadHasItsNameAndA2MiBStackAndSurvivesAThrow) {
  std::promise<std::pair<std::string, std::size_t>> seen;
  std::promise<void> second;
  ASSERT_TRUE(start_turn_thread(kTurnThreadName, [&] {
    // Room for 15 bytes and the closing zero, the longest name Linux keeps for a thread.
    char name[16] = {};
    (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      (void)::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    }
    // Set before the throw, or the test would wait forever for a value.
    seen.set_value({name, stack});
    throw std::runtime_error("escaped");
  }));
  const auto [name, stack] = seen.get_future().get();
  EXPECT_EQ(name, "kavrik-coding-t");
  // At least, not exactly: the system may round the size up.
  EXPECT_GE(stack, kTurnThreadStack);
  // The process lives on and starts the next thread.
  ASSERT_TRUE(start_turn_thread("again", [&] { second.set_value(); }));
  second.get_future().get();
}

}  // namespace
}  // namespace kavrik::coding
