#pragma once
// OutStatus: the one-line status of a message's e-mail copy, under the
// message in a discussion and in the automation inbox: "Emailed to
// <address> · <when>", "Could not email <address>: <error>" with "Retry",
// or "To <address>: waiting for an email connection" while the copy is
// queued (no mail connection is built in, so copies stay queued). A
// message that was never queued for e-mail shows no line at all.
//
// Element keys: "out <message id>" (the line), "out-text", "out-retry".
//
// Threading: the GUI thread. The store must outlive the line.

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "base/clock.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta {

// The line's text for the outbox item; `now` stands in for a sending time
// that was not recorded.
std::string outStatusText(const OutboxItem& item, base::WallTime now,
                          const LocalTimeZone& zone = LocalTimeZone::system());

class OutStatus final : public QWidget {
 public:
  // Reads the message's outbox item now; `zone` may be null (the system
  // zone) and must outlive the line.
  OutStatus(AppStore& store, std::string messageId, const LocalTimeZone* zone = nullptr,
            QWidget* parent = nullptr);
  // The line of the outbox item read already (none: the message has no
  // e-mail copy), for a screen that reads its messages' items together.
  OutStatus(AppStore& store, std::string messageId, const std::optional<OutboxItem>& item,
            const LocalTimeZone* zone = nullptr, QWidget* parent = nullptr);

  // Puts the failed copy back in the queue and tells the store; the
  // database's failure is thrown (the button shows it on the line).
  void retry();

 private:
  AppStore& _store;
  std::string _messageId;
  QLabel* _text = nullptr;
};

}  // namespace corvanta
