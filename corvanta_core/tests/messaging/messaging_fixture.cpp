/*
 * Adds two customers to the records fixture and flattens delivery rows and messages into plain
 * strings, so that a test can compare a whole result in one expectation.
 */
#include "messaging/messaging_fixture.h"
#include "corvanta_core/testing/app_internals.h"

namespace corvanta::testing {

void MessagingTest::SetUp() {
  RecordsTest::SetUp();
  exec("INSERT INTO customer (id, name) VALUES (1, 'Ann'), (2, 'Bob')");
}

std::vector<std::string> MessagingTest::deliveries(const std::string& message) {
  // Sorting by recipient gives a fixed order to compare against, whatever order the rows were
  // stored in.
  base::Statement query = internals::appDatabase(*_app).prepare(
      "SELECT recipient, state FROM _cv_deliveries WHERE message = ? ORDER BY recipient");
  query.bind(1, message);
  std::vector<std::string> out;
  while (query.step()) out.push_back(query.getText(0) + " " + query.getText(1));
  return out;
}

std::vector<std::string> MessagingTest::bodies(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& message : messages) out.push_back(message.body);
  return out;
}

}  // namespace corvanta::testing
