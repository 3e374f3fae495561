#include "click_tail.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

namespace corvanta::detail {
namespace {

// Watches the mouse events of every widget until the click's tail is over.
class ClickTail final : public QObject {
 public:
  explicit ClickTail(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window sees the second press as a press; its widgets see only
    // the double-click that Qt makes of it.
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonDblClick:
        _inTail = true;
        return true;
      case QEvent::MouseButtonRelease:
        if (!_inTail) return false;
        standDown();
        return true;
      case QEvent::MouseButtonPress:
        standDown();
        return false;
      default:
        return false;
    }
  }

 private:
  void standDown() {
    qApp->removeEventFilter(this);
    setObjectName(QString());
    deleteLater();
  }

  bool _inTail = false;
};

}  // namespace

void swallowClickTail() {
  // One watcher at a time: a second close by a click before any other
  // mouse event is the same tail.
  static constexpr const char* kName = "click-tail";
  if (qApp->findChild<ClickTail*>(kName, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* tail = new ClickTail(qApp);
  tail->setObjectName(kName);
  qApp->installEventFilter(tail);
}

}  // namespace corvanta::detail
