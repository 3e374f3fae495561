/*
 * Runs a base::RunLoop inside Qt's event loop. A single-shot timer waits for the loop's next due
 * time; when it fires, the due work runs and the timer is set again. The wake hook brings new work
 * to the same reschedule().
 */
#include "corvanta_app/run_loop_driver.h"

#include <QtCore/QMetaObject>

#include <algorithm>
#include <limits>

namespace corvanta {

RunLoopDriver::RunLoopDriver(base::RunLoop& loop, QObject* parent) : QObject(parent), _loop(loop) {
  _timer.setSingleShot(true);
  _timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&_timer, &QTimer::timeout, this, [this] { runDue(); });
  _loop.setWakeHook([this] {
    if (_wakePending.exchange(true)) return;
    // Queued to this object's thread whatever thread posted; Qt drops the
    // call when the driver is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the due time is read, so work posted during reschedule() queues a
          // further wake.
          _wakePending = false;
          reschedule();
        },
        Qt::QueuedConnection);
  });
  reschedule();
}

RunLoopDriver::~RunLoopDriver() { _loop.setWakeHook({}); }

void RunLoopDriver::reschedule() {
  const std::optional<base::Duration> due = _loop.nextDueIn();
  if (!due) {
    _timer.stop();
    return;
  }
  const auto millis = std::min<std::int64_t>(due->count(), std::numeric_limits<int>::max());
  _timer.start(static_cast<int>(millis));
}

void RunLoopDriver::runDue() {
  _loop.processDue();
  reschedule();
}

}  // namespace corvanta
