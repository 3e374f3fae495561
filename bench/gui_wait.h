#pragma once
// The GUI thread's waits in a screen benchmark: a probe of 5 ms ticks
// (the longest gap between two is the longest wait), and running the
// thread's events as the program's event loop would.

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

using GuiClock = std::chrono::steady_clock;

inline double msSince(GuiClock::time_point start) {
  return std::chrono::duration<double, std::milli>(GuiClock::now() - start).count();
}

// The 5 ms ticks on the GUI thread and the longest gap between two.
class GapProbe {
 public:
  GapProbe() {
    _timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      _longest = std::max(_longest, msSince(_last));
      _last = GuiClock::now();
    });
    _last = GuiClock::now();
    _timer.start(5);
  }
  double longest() const { return std::max(_longest, msSince(_last)); }

 private:
  QTimer _timer;
  GuiClock::time_point _last;
  double _longest = 0;
};

// Runs the GUI thread's events until `done` holds (or for `ms` when it is
// empty).
inline void runEvents(const std::function<bool()>& done, double ms = 60'000) {
  const GuiClock::time_point start = GuiClock::now();
  while (msSince(start) < ms && !(done && done())) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}

}  // namespace bench
