#pragma once
// RunLoopDriver: runs the application's base::RunLoop inside Qt's event
// loop. A single-shot QTimer waits until the loop's next task or timer is
// due (RunLoop::nextDueIn), then runs what is due (processDue) and waits
// again. The loop's wake hook is set so that new work, a post() from another
// thread included, makes the driver look again at once.
//
// Threading: construct and destroy on the GUI thread, which is then the
// loop's thread. Other threads may post() while the driver lives; they must
// stop before it is destroyed.

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <atomic>

#include "base/run_loop.h"

namespace corvanta {

class RunLoopDriver final : public QObject {
 public:
  // The loop must outlive the driver.
  explicit RunLoopDriver(base::RunLoop& loop, QObject* parent = nullptr);
  ~RunLoopDriver() override;
  RunLoopDriver(const RunLoopDriver&) = delete;
  RunLoopDriver& operator=(const RunLoopDriver&) = delete;

  // Arms the timer for the loop's next due work (stops it when there is
  // none). Called by the wake hook; callers never need it.
  void reschedule();

 private:
  void runDue();

  base::RunLoop& _loop;
  QTimer _timer;
  // Set while a wake-up is on its way to the GUI thread, so that a burst of
  // posts sends one.
  std::atomic<bool> _wakePending{false};
};

}  // namespace corvanta
