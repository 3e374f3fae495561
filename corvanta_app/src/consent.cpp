/*
 * Shows one row for each question the engine has waiting and sends the person's Allow or Keep back
 * to it. The rows are rebuilt from the engine's list on construction and after each answer, so the
 * banner keeps no list of its own. A click goes through a queued timer to the answer, then to the
 * store's change notice, a redraw and last the message callback.
 */
#include "corvanta_app/consent.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "base/exception_text.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "line_icons.h"

namespace corvanta {

ConsentBanner::ConsentBanner(AppStore& store, std::function<void(const std::string&)> message,
                             QWidget* parent)
    : QFrame(parent), _store(store), _message(std::move(message)) {
  setObjectName("consent-banner");
  const ColorScheme& scheme = palette().color(QPalette::Window).lightness() < 128
                                  ? Ledger::darkScheme()
                                  : Ledger::lightScheme();
  // The selector matches the object name set above, so these colours apply to the banner frame and
  // not to the widgets inside it.
  setStyleSheet(QString("QFrame#consent-banner { background: %1; color: %2; }")
                    .arg(scheme.tertiaryContainer.name(), scheme.onTertiaryContainer.name()));
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(14, 6, 14, 6);
  rows->setSpacing(4);
  redraw();
}

void ConsentBanner::redraw() {
  // takeAt hands over the layout item, so it is deleted here, while its widget needs its own
  // deletion. Since deleteLater waits for the event loop, hiding the old row first keeps it from
  // showing beside the new ones.
  while (QLayoutItem* item = layout()->takeAt(0)) {
    if (item->widget() != nullptr) {
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    delete item;
  }
  std::vector<ConsentAsk> asks;
  // A failure to read the questions counts as having none, which hides the banner.
  try {
    asks = _store.app().asks();
  } catch (...) {
    asks.clear();
  }
  setVisible(!asks.empty());
  for (const ConsentAsk& ask : asks) {
    const std::string id = std::to_string(ask.id);
    auto* row = new QWidget(this);
    row->setObjectName(QString::fromStdString("consent-ask " + id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(detail::lineIcon(detail::LineIcon::Question,
                                     Ledger::schemeOf(*this).onTertiaryContainer, 18)
                        .pixmap(18, 18));
    line->addWidget(icon);
    auto* text = new QLabel(
        QString::fromStdString("The agent wants to change this: " + ask.message + "."), row);
    text->setWordWrap(true);
    // Without this, a label guesses the format, and markup in the message could be rendered
    // instead of shown.
    text->setTextFormat(Qt::PlainText);
    line->addWidget(text, 1);
    auto* keep = new QPushButton("Keep as it is", row);
    keep->setObjectName(QString::fromStdString("consent-keep " + id));
    keep->setFlat(true);
    auto* allow = new QPushButton("Allow", row);
    allow->setObjectName(QString::fromStdString("consent-allow " + id));
    line->addWidget(keep);
    line->addWidget(allow);
    const std::int64_t askId = ask.id;
    // Answered once the click has ended: the answer redraws this row away.
    QObject::connect(keep, &QPushButton::clicked, this, [this, askId] {
      // The banner is the timer's context, so a pending answer is dropped if the banner is
      // destroyed first.
      QTimer::singleShot(0, this, [this, askId] { answer(askId, false); });
    });
    QObject::connect(allow, &QPushButton::clicked, this, [this, askId] {
      QTimer::singleShot(0, this, [this, askId] { answer(askId, true); });
    });
    layout()->addWidget(row);
  }
}

void ConsentBanner::answer(std::int64_t askId, bool allow) {
  OpResult result;
  try {
    result = _store.app().answerAsk(askId, allow);
  } catch (const std::exception& e) {
    result.ok = false;
    result.text = e.what();
  }
  // Runs after a refused answer too, and the redraw then shows whatever the engine still lists.
  _store.changed();
  redraw();
  if (!_message) return;
  if (!result.ok) return _message(result.text);
  _message(allow ? "Changed. The old values are in the Archive; History can undo it."
                 : "Left as it was.");
}

}  // namespace corvanta
