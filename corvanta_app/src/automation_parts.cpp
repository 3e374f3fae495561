/*
 * Builds the small widgets the automation screens are put together from, and carries their writes
 * to the store. A write changes the messages first and then calls AppStore::changed, so that
 * listeners read the new state; callers wrap it in guarded to turn an exception into a text. An
 * answer takes a longer way: sendAnswer notes the question on the screen widget, hands the answer
 * to the process and clears the note when the outcome arrives. That note is a property of the
 * screen, which must have been marked beforehand, and so it survives the content being replaced
 * through clearLater.
 */
#include "automation_parts.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>

#include "base/log.h"
#include "corvanta_app/theme.h"

namespace corvanta::detail {
namespace {

constexpr int kDotSize = 8;
constexpr const char* kNotRunning = "Automations are not running";
// Names of dynamic Qt properties: the first flags a widget as a screen, the second holds the list
// of question ids whose answers are on their way.
constexpr const char* kScreenProperty = "answeringScreen";
constexpr const char* kAnswering = "answering";

class Dot final : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) {
    setObjectName("unread-dot");
    setFixedSize(kDotSize, kDotSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint, so the dot follows a changed scheme without being
    // rebuilt.
    painter.setBrush(Ledger::schemeOf(*this).primary);
    painter.drawEllipse(rect());
  }
};

// Gives the form "#rrggbb", so red 255, green 0, blue 128 becomes "#ff0080". Any transparency is
// dropped.
QString cssColor(const QColor& color) { return color.name(QColor::HexRgb); }

}  // namespace

QLabel* banner(const std::string& key, const std::string& text, const QColor& background,
               const QColor& color, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setObjectName(QString::fromStdString(key));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 10px 14px; }")
                           .arg(cssColor(background), cssColor(color)));
  return label;
}

// The selectors match on properties, so a widget gets its look by carrying the right one, as
// textButton sets it. %4 stands in two rules and one argument fills both.
QString screenStyle(const ColorScheme& scheme) {
  return QString(
             "QPushButton[textButton=\"true\"] { border: none; color: %1; padding: 4px 8px; } "
             "QPushButton[textButton=\"true\"]:disabled { border: none; color: %2; } "
             "QFrame[railBox=\"true\"] { background: %3; border: 1px solid %4; "
             "border-top: 4px solid %5; } "
             "QFrame[railNotice=\"true\"] { border: none; border-bottom: 1px solid %4; }")
      .arg(cssColor(scheme.primary), cssColor(scheme.onSurfaceVariant), cssColor(scheme.surface),
           cssColor(scheme.outlineVariant), cssColor(scheme.amber));
}

QWidget* unreadDot(QWidget* parent) { return new Dot(parent); }

QLabel* heading(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  // Relative to the label's own font: 10 points become 11.5.
  font.setPointSizeF(font.pointSizeF() * 1.15);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QLabel* mutedLine(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  // No colour is set here; the property only gives a stylesheet something to match.
  label->setProperty("role", "muted");
  return label;
}

QLabel* iconLabel(LineIcon icon, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(lineIcon(icon, color, size).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

QPushButton* textButton(const std::string& key, const std::string& text,
                        std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(text), parent);
  button->setObjectName(QString::fromStdString(key));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // Set before the button is first shown, because Qt does not apply a stylesheet anew when a
  // property changes later.
  button->setProperty("textButton", true);
  // The button owns the action and is also the context of the connection, so both end with it.
  QObject::connect(button, &QPushButton::clicked, button,
                   [action = std::move(action)] { action(); });
  return button;
}

// The parent must not be null, since the colour scheme is read from it. The button has no text, so
// the accessible name is what a screen reader has to go by.
QPushButton* dismissButton(const std::string& key, std::function<void()> action, QWidget* parent) {
  QPushButton* button = textButton(key, "", std::move(action), parent);
  button->setIcon(lineIcon(LineIcon::Close, Ledger::schemeOf(*parent).onSurfaceVariant));
  button->setToolTip("Dismiss");
  button->setAccessibleName("Dismiss");
  return button;
}

ClickLabel::ClickLabel(const QString& text, std::function<void()> action, QWidget* parent)
    : QLabel(text, parent), _action(std::move(action)) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

// Acts on release and only inside the label, so a press can be taken back by moving away before
// letting go. After the action the method returns without touching the label again, as the action
// may have redrawn the screen that holds it.
void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      _action) {
    _action();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void markUnread(QLabel* label, bool unread) {
  QFont font = label->font();
  font.setWeight(unread ? QFont::DemiBold : QFont::Normal);
  label->setFont(font);
}

// Without a given source each call makes a new one, so a caller should settle it once and keep it,
// as the inbox does.
std::shared_ptr<ProcessSource> sourceOf(AppStore& store, const AutomationUiOptions& options) {
  if (options.process) return options.process;
  return std::make_shared<StoreProcess>(store);
}

void dismiss(AppStore& store, const std::string& messageId) {
  store.messaging().markDone(messageId);
  store.changed();
}

void markRead(AppStore& store, const std::string& messageId) {
  store.messaging().markRead(messageId);
  store.changed();
}

// Catches what derives from std::exception; any other thrown type passes through. Without a
// message sink the text is dropped.
void guarded(const AutomationUiOptions& options, const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& error) {
    if (options.message) options.message(error.what());
  }
}

// The search starts at the widget itself, which must not be null. A widget without the property
// reads as false.
QWidget* answeringScreen(QWidget* widget) {
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->property(kScreenProperty).toBool()) return at;
  }
  return widget->window();
}

void markAnsweringScreen(QWidget* screen) { screen->setProperty(kScreenProperty, true); }

bool answering(const QWidget* screen, const std::string& questionId) {
  return screen->property(kAnswering).toStringList().contains(QString::fromStdString(questionId));
}

namespace {

void setAnswering(QWidget* screen, const std::string& questionId, bool on) {
  QStringList ids = screen->property(kAnswering).toStringList();
  const QString id = QString::fromStdString(questionId);
  // Removing first keeps an id in the list at most once: with "a" and "b" noted, noting "a" again
  // gives "b", "a". The property hands out a copy, so the list has to be written back.
  ids.removeAll(id);
  if (on) ids.append(id);
  screen->setProperty(kAnswering, ids);
}

}  // namespace

void sendAnswer(AppStore& store, ProcessSource& source, QWidget* screen,
                const std::string& questionId, bool approved, const base::Json& values,
                std::function<void()> redraw, std::function<void(AnswerOutcome)> done) {
  ProcessView* process = source.current();
  // Nothing has been noted yet, so there is nothing to clear. The refusal travels as a value with
  // a text, not as an error.
  if (process == nullptr) return done(std::optional<std::string>(kNotRunning));
  // Noted before redraw, so that the new controls can see it, and before respond, so that an
  // outcome delivered at once still finds the note to clear.
  setAnswering(screen, questionId, true);
  redraw();
  QPointer<QWidget> alive(screen);
  process->respond(questionId, approved, values,
                   [&store, alive, questionId, done = std::move(done)](AnswerOutcome outcome) {
                     // The screens go before the store: without the screen
                     // the store may be gone as well.
                     if (alive.isNull()) return;
                     // Cleared before changed(), so that a redraw it sets off no longer finds the
                     // question under way.
                     setAnswering(alive.data(), questionId, false);
                     try {
                       store.changed();
                     } catch (const std::exception& error) {
                       // Only logged: the answer has already been dealt with, and `done` must
                       // still get its outcome.
                       base::logger("corvanta.app")->warn("after an answer: {}", error.what());
                     }
                     done(std::move(outcome));
                   });
}

// Three cases: an error gives its message, a value with a text gives that text, and a value
// without one means the answer was taken.
std::optional<std::string> outcomeText(const AnswerOutcome& outcome) {
  if (!outcome) return outcome.error().message;
  return *outcome;
}

void clearLater(QWidget* content) {
  if (content == nullptr) return;
  content->hide();
  // Takes the widget out of its parent and the parent's layout at once, while the deletion waits
  // for the event loop.
  content->setParent(nullptr);
  content->deleteLater();
}

}  // namespace corvanta::detail
