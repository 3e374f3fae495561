#pragma once
// The automation screens over a store of the shop without automations
// running: the test's fake process stands in (or none), questions and
// notices are posted as the automations would, and the screens are made
// on their own, outside the shell.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/testing/fake_process.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta::testing {

class AutomationScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  AppStore& store() { return *_store; }
  // The options with the fake source and a message sink.
  AutomationUiOptions options();
  std::int64_t addInvoice(const std::string& note);
  // A question from the automation "invoice.check" about the invoice, with
  // the data given.
  Message ask(const std::string& body, std::int64_t invoice,
              base::Json data = base::Json::object());
  Message notice(const std::string& body, std::optional<std::int64_t> invoice = std::nullopt);
  std::string fieldId(const std::string& entity, const std::string& field);

  template <typename W = QWidget>
  static W* in(QWidget* widget, const std::string& key) {
    return widget->findChild<W*>(QString::fromStdString(key));
  }
  static std::string text(QWidget* widget, const std::string& key);
  // Clicks the button with that key (fails the test when there is none).
  static void press(QWidget* widget, const std::string& key);
  static void settle();

  base::testing::TempDir _temp{"automation-ui"};
  base::ManualClock _clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop _loop{_clock};
  std::unique_ptr<AppStore> _store;
  std::shared_ptr<FakeProcessSource> _source = std::make_shared<FakeProcessSource>();
  FakeProcessView _process;
  std::vector<std::string> _messages;
};

}  // namespace corvanta::testing
