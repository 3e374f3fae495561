#pragma once
// The shop application in a real app.db (see records/records_fixture.h) with
// customers Ann (1) and Bob (2), and readers of the messaging tables.

#include <string>
#include <vector>

#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "records/records_fixture.h"

namespace corvanta::testing {

class MessagingTest : public RecordsTest {
 protected:
  void SetUp() override;

  Messaging& messaging() { return internals::appMessaging(*_app); }
  std::int64_t count(const std::string& sql) {
    return internals::appDatabase(*_app).scalarInt(sql);
  }
  // "<recipient> <state>" of each delivery of the message, by recipient.
  std::vector<std::string> deliveries(const std::string& message);
  // Bodies of the messages, in order.
  static std::vector<std::string> bodies(const std::vector<Message>& messages);
};

}  // namespace corvanta::testing
