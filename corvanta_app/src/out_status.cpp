/*
 * Shows how far the emailed copy of one message has got, as a small icon beside a line of text.
 * The widget takes the copy's state once, at construction, hides itself when there is no copy, and
 * words the state through outStatusText(). A failed copy also gets a Retry button, which hands the
 * message id back to messaging and then tells the store of the change.
 */
#include "corvanta_app/out_status.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "automation_parts.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/theme.h"
#include "line_icons.h"
#include "outcome_text.h"

namespace corvanta {

std::string outStatusText(const OutboxItem& item, base::WallTime now, const LocalTimeZone& zone) {
  // A sent copy without a sentAt is worded as sent at `now`.
  if (item.outboxState() == OutboxState::Sent) {
    return "Emailed to " + item.address + detail::kPartJoin +
           whenText(item.sentAt.value_or(now), now, zone);
  }
  if (item.outboxState() == OutboxState::Failed) {
    return "Could not email " + item.address + ": " + item.error.value_or("");
  }
  // Every state other than Sent and Failed is worded as waiting.
  return "To " + item.address + ": waiting for an email connection";
}

// messageId is copied, not moved, into the other constructor: arguments are evaluated in no fixed
// order, so a move could empty it before outOf() reads it.
OutStatus::OutStatus(AppStore& store, std::string messageId, const LocalTimeZone* zone,
                     QWidget* parent)
    : OutStatus(store, messageId, store.messaging().outOf(messageId), zone, parent) {}

OutStatus::OutStatus(AppStore& store, std::string messageId, const std::optional<OutboxItem>& item,
                     const LocalTimeZone* zone, QWidget* parent)
    : QWidget(parent), _store(store), _messageId(std::move(messageId)) {
  setObjectName(QString::fromStdString("out " + _messageId));
  if (!item) {
    hide();
    return;
  }
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const bool failed = item->outboxState() == OutboxState::Failed;
  const QColor color = failed ? scheme.error : scheme.onSurfaceVariant;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(
      detail::lineIcon(failed ? detail::LineIcon::Error : detail::LineIcon::Mail, color, 14)
          .pixmap(14, 14));
  row->addWidget(icon, 0, Qt::AlignTop);
  _text = new QLabel(
      QString::fromStdString(outStatusText(*item, _store.app().clock().now(),
                                           zone != nullptr ? *zone : LocalTimeZone::system())),
      this);
  _text->setObjectName("out-text");
  _text->setTextFormat(Qt::PlainText);
  _text->setWordWrap(true);
  QFont small = _text->font();
  small.setPointSizeF(9);
  _text->setFont(small);
  _text->setStyleSheet(QString("color: %1;").arg(color.name()));
  row->addWidget(_text, 1);
  if (failed) {
    setStyleSheet(detail::screenStyle(scheme));
    row->addWidget(detail::textButton(
                       "out-retry", "Retry",
                       [this] {
                         // An exception must not escape into Qt's event loop, so a failing retry()
                         // ends here as text in the row.
                         try {
                           retry();
                         } catch (const std::exception& error) {
                           // A busy database: the copy stays failed, and the line says so.
                           _text->setText(QString::fromStdString(std::string("Could not retry: ") +
                                                                 error.what()));
                         }
                       },
                       this),
                   0, Qt::AlignTop);
  }
}

void OutStatus::retry() {
  // When retryOut() throws, changed() is not reached and the button's handler shows the reason.
  _store.messaging().retryOut(_messageId);
  _store.changed();
}

}  // namespace corvanta
