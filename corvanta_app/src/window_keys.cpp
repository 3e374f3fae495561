#include "window_keys.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QRadioButton>

namespace corvanta {
namespace {

constexpr const char* kName = "window-keys";

bool isEnter(const QKeyEvent& key) {
  const Qt::KeyboardModifiers others = key.modifiers() & ~Qt::KeypadModifier;
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && others == Qt::NoModifier;
}

// A button that Enter presses: a push or tool button, not a check box or a
// radio button, whose Enter belongs to the dialog around it.
QAbstractButton* pressable(QObject* watched) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (button == nullptr || qobject_cast<QCheckBox*>(button) != nullptr ||
      qobject_cast<QRadioButton*>(button) != nullptr) {
    return nullptr;
  }
  return button;
}

// Activates the dialog and gives the focus to its first widget in the Tab
// chain when no widget of it holds it.
void takeFocus(QDialog& dialog) {
  if (!dialog.isVisible()) return;
  dialog.activateWindow();
  dialog.raise();
  QWidget* focused = dialog.focusWidget();
  if (focused != nullptr && focused != &dialog && focused->isVisible()) return;
  for (QWidget* next = dialog.nextInFocusChain(); next != &dialog;
       next = next->nextInFocusChain()) {
    if (next->window() == &dialog && next->isVisibleTo(&dialog) && next->isEnabled() &&
        (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
      next->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

class WindowKeys final : public QObject {
 public:
  explicit WindowKeys(QObject* parent) : QObject(parent) { setObjectName(kName); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    if (event->type() == QEvent::KeyPress) return pressed(watched, *static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::Show) shown(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::Hide) hidden(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  static bool pressed(QObject* watched, const QKeyEvent& key) {
    QAbstractButton* button = pressable(watched);
    // Only the focused button's own key, not one handed up to it by a child.
    if (button == nullptr || !isEnter(key) || button != QApplication::focusWidget()) return false;
    if (!key.isAutoRepeat() && button->isEnabled()) button->click();
    return true;
  }

  static void shown(QWidget* widget) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog == nullptr || !dialog->isWindow()) return;
    // Once the window system has the window: asking before it is mapped
    // is lost on some.
    QTimer::singleShot(0, dialog, [dialog = QPointer<QDialog>(dialog)] {
      if (dialog) takeFocus(*dialog);
    });
  }

  // A dialog closed with no window left active hands the keys back to the
  // window it came from, as a window manager would.
  static void hidden(QWidget* widget) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog == nullptr || !dialog->isWindow() || dialog->parentWidget() == nullptr) return;
    QPointer<QWidget> owner = dialog->parentWidget()->window();
    QTimer::singleShot(0, owner, [owner] {
      if (owner && owner->isVisible() && QApplication::activeWindow() == nullptr) {
        owner->activateWindow();
      }
    });
  }
};

}  // namespace

void installWindowKeys(QApplication& app) {
  if (app.findChild<WindowKeys*>(kName, Qt::FindDirectChildrenOnly) != nullptr) return;
  app.installEventFilter(new WindowKeys(&app));
}

}  // namespace corvanta
