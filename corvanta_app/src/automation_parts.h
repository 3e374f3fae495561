#pragma once
// Small pieces the automation screens share: a banner, the unread dot,
// section headings, muted lines, icons as labels, text buttons, and the
// start of every write (the question's answer, a notice dismissed).
//
// Threading: the GUI thread.

#include <QtGui/QColor>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>
#include <string>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/theme.h"
#include "line_icons.h"

namespace corvanta::detail {

// The style of the automation screens' text buttons and rail boxes, set
// once on a screen's content.
QString screenStyle(const ColorScheme& scheme);
// A box in the colour holding the text; `key` names it.
QLabel* banner(const std::string& key, const std::string& text, const QColor& background,
               const QColor& color, QWidget* parent);
// The 8 by 8 filled circle in the primary colour of an unread item.
QWidget* unreadDot(QWidget* parent);
// A section heading in the title style.
QLabel* heading(const std::string& text, QWidget* parent);
// A small line in the muted colour.
QLabel* mutedLine(const std::string& text, QWidget* parent);
// The icon drawn in the colour, as a label of its size.
QLabel* iconLabel(LineIcon icon, const QColor& color, int size, QWidget* parent);
// A flat button with the text that runs the action.
QPushButton* textButton(const std::string& key, const std::string& text,
                        std::function<void()> action, QWidget* parent);
// A flat close button with the tooltip "Dismiss" that runs the action.
QPushButton* dismissButton(const std::string& key, std::function<void()> action, QWidget* parent);
// A label that runs its action when clicked.
class ClickLabel final : public QLabel {
 public:
  ClickLabel(const QString& text, std::function<void()> action, QWidget* parent);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> _action;
};

// The text semi-bold when unread.
void markUnread(QLabel* label, bool unread);
// The options' process source, the store's own when none was given.
std::shared_ptr<ProcessSource> sourceOf(AppStore& store, const AutomationUiOptions& options);
// Marks the message done for the person and tells the store.
void dismiss(AppStore& store, const std::string& messageId);
// Marks the message read and tells the store.
void markRead(AppStore& store, const std::string& messageId);
// Runs the write; a failure (a busy database) shows as the options'
// message instead of leaving the event loop.
void guarded(const AutomationUiOptions& options, const std::function<void()>& write);
// The screen that holds answer controls across its redraws (the inbox, the
// rail): the nearest such ancestor of the widget, else its window.
QWidget* answeringScreen(QWidget* widget);
void markAnsweringScreen(QWidget* screen);
// Whether an answer to the question is on its way from the screen.
bool answering(const QWidget* screen, const std::string& questionId);
// Sends an answer to the question: "Automations are not running" at once
// without a process; else the question counts as answering on the screen,
// `redraw` runs, then respond, AppStore::changed, answering ends and `done`
// gets the outcome. Once the screen has gone nothing more happens.
void sendAnswer(AppStore& store, ProcessSource& source, QWidget* screen,
                const std::string& questionId, bool approved, const base::Json& values,
                std::function<void()> redraw, std::function<void(AnswerOutcome)> done);
// The outcome as the text to show; none for an answer taken.
std::optional<std::string> outcomeText(const AnswerOutcome& outcome);
// Removes what the widget held, later (a click may be running in it).
void clearLater(QWidget* content);

}  // namespace corvanta::detail
