/*
 * Checks that a RunLoopDriver lets Qt's event loop carry out the work of a base::RunLoop, both
 * posts from another thread and timers, without the test running that loop itself.
 */
#include "corvanta_app/run_loop_driver.h"

#include <QtCore/QEventLoop>

#include <thread>

#include "support/screen_fixture.h"

namespace corvanta {
namespace {

TEST(RunLoopDriver, APostFromAnotherThreadRunsInQtsLoop) {
  testing::ensureQtApp();
  base::ManualClock clock;
  base::RunLoop loop(clock);
  RunLoopDriver driver(loop);
  QEventLoop qt;
  std::thread::id ranOn;
  std::thread worker([&] {
    loop.post([&] {
      ranOn = std::this_thread::get_id();
      qt.quit();
    });
  });
  // Joining first means the post is already waiting when Qt's loop starts, so an early wake-up
  // must not be lost.
  worker.join();
  qt.exec();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoopDriver, ATimerStartedOutsideTheLoopFires) {
  testing::ensureQtApp();
  base::ManualClock clock;
  base::RunLoop loop(clock);
  RunLoopDriver driver(loop);
  QEventLoop qt;
  int fired = 0;
  loop.startTimer(base::Duration{0}, [&] {
    ++fired;
    loop.post([&] { qt.quit(); });
  });
  qt.exec();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(loop.hasPending());
}

}  // namespace
}  // namespace corvanta
