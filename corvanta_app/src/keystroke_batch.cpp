/*
 * Builds a single-shot timer of zero interval, so that several starts before it fires end in one
 * `run`.
 */
#include "keystroke_batch.h"

#include <QtCore/QTimer>

namespace corvanta::detail {

QTimer* keystrokeBatch(QObject* parent, std::function<void()> run) {
  auto* timer = new QTimer(parent);
  timer->setSingleShot(true);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, parent, std::move(run));
  return timer;
}

}  // namespace corvanta::detail
