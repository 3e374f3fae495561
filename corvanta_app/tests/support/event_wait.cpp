/*
 * Alternates between Qt's events and the run loop's posted work until the test's condition holds
 * or the cap timer fires.
 */
#include "support/event_wait.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

namespace corvanta::testing {

bool waitFor(base::RunLoop& loop, const std::function<bool()>& done, int capMillis) {
  bool capped = false;
  QTimer cap;
  cap.setSingleShot(true);
  QObject::connect(&cap, &QTimer::timeout, [&capped] { capped = true; });
  cap.start(capMillis);
  loop.runUntilIdle();
  while (!done()) {
    if (capped) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A bare processEvents call can leave deleteLater objects waiting, so their deletion is sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.runUntilIdle();
  }
  return true;
}

}  // namespace corvanta::testing
