/*
 * Opens a store on a shop whose invoice has two more fields, and supplies the parts the automation
 * screens need around it. options() connects a screen to the fake process and collects its
 * messages in _messages. ask() and notice() post under an automation's name, so no automation has
 * to run. Widgets are looked up by object name below the widget given.
 */
#include "support/automation_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

#include "corvanta_core/records/records.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

using base::Json;

void AutomationScreenTest::SetUp() {
  ensureQtApp();
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  std::vector<OpCall> ops = shopOps();
  ops.push_back({"set_field", Json{{"entity", "invoice"},
                                   {"name", "terms"},
                                   {"type", "choice"},
                                   {"options", Json::array({"net_30", "cash"})}}});
  ops.push_back(
      {"set_field", Json{{"entity", "invoice"}, {"name", "discount"}, {"type", "percent"}}});
  buildApp(folder, ops);
  AppStoreOptions storeOptions;
  storeOptions.engine.clock = &_clock;
  _store = AppStore::open(folder.string(), _loop, storeOptions);
  // The source holds a pointer, so what a test changes in _process later is what the screens read.
  _source->running = &_process;
}

void AutomationScreenTest::TearDown() {
  // Widgets waiting for deletion go first, while the store they were made over is still open.
  settle();
  _store.reset();
  _loop.runUntilIdle();
}

AutomationUiOptions AutomationScreenTest::options() {
  AutomationUiOptions out;
  out.process = _source;
  out.message = [this](const std::string& text) { _messages.push_back(text); };
  return out;
}

std::int64_t AutomationScreenTest::addInvoice(const std::string& note) {
  return store().records().save("invoice", Json{{"note", note}});
}

Message AutomationScreenTest::ask(const std::string& body, std::int64_t invoice, Json data) {
  PostOptions post;
  // These two are set after the caller's data and replace entries of the same name.
  data["instance"] = "run-1";
  data["node"] = "ask_1";
  post.data = std::move(data);
  post.entity = "invoice";
  post.record = invoice;
  return store().messaging().post(body, "ask", "automation:invoice.check", post);
}

Message AutomationScreenTest::notice(const std::string& body, std::optional<std::int64_t> invoice) {
  PostOptions post;
  // Entity and record are set together or not at all.
  if (invoice) {
    post.entity = "invoice";
    post.record = invoice;
  }
  return store().messaging().post(body, "notice", "automation:invoice.send_reminder", post);
}

std::string AutomationScreenTest::fieldId(const std::string& entity, const std::string& field) {
  return store().model().entity(entity)->field(field)->id;
}

std::string AutomationScreenTest::text(QWidget* widget, const std::string& key) {
  // A missing element gives a marker with its key, so a failed comparison names what was not
  // found.
  if (auto* label = in<QLabel>(widget, key)) return label->text().toStdString();
  if (auto* button = in<QAbstractButton>(widget, key)) return button->text().toStdString();
  return "<none: " + key + ">";
}

void AutomationScreenTest::press(QWidget* widget, const std::string& key) {
  auto* button = in<QAbstractButton>(widget, key);
  ASSERT_NE(button, nullptr) << key;
  QTest::mouseClick(button, Qt::LeftButton);
}

void AutomationScreenTest::settle() {
  // Deferred deletions are sent explicitly, because processEvents() alone can leave them waiting
  // when no event loop is running.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

}  // namespace corvanta::testing
