// Escape leaves every dialog of the application, whatever it asks: pressed
// where the focus starts, the dialog closes as by its Cancel, telling no
// one an answer.

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <gtest/gtest.h>

#include "corvanta_app/agent_setup.h"
#include "corvanta_app/archive_page.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_app/field_controls.h"
#include "graph_dialogs.h"
#include "support/agent_fixture.h"

namespace corvanta {
namespace {

class DialogEscapeTest : public testing::AgentFixture {
 protected:
  void TearDown() override {
    _owner.reset();
    settle();
    AgentFixture::TearDown();
  }
  std::unique_ptr<QWidget> _owner;
  AgentSettings _settings;
  FieldContext _context;
};

TEST_F(DialogEscapeTest, EscapeWhereTheFocusStartsRejectsEveryDialog) {
  openStore(true);
  _owner = std::make_unique<QWidget>();
  _owner->resize(800, 600);
  _owner->show();
  std::vector<std::string> answered;
  // What a dialog answers when it was not cancelled.
  const auto told = [&](const std::string& which) {
    return [&answered, which](auto&&...) { answered.push_back(which); };
  };
  const auto toldYes = [&](const std::string& which) {
    return [&answered, which](bool yes) {
      if (yes) answered.push_back(which);
    };
  };
  struct Case {
    std::string name;
    std::function<QDialog*()> open;
  };
  const std::vector<Case> cases = {
      {"consent",
       [&] { return confirmConsent(_owner.get(), "Send the document", toldYes("consent")); }},
      {"new link",
       [&] { return detail::askNewLink(_owner.get(), "invoice", "customer", told("new link")); }},
      {"new entity", [&] { return detail::askNewEntity(_owner.get(), told("new entity")); }},
      {"confirm",
       [&] {
         return detail::confirmChange(_owner.get(), "Archive", "Archive it?", "Archive",
                                      toldYes("confirm"));
       }},
      {"agent setup",
       [&]() -> QDialog* {
         _settings = AgentSettings::load(places());
         AgentSetupOptions options;
         options.loop = &_loop;
         options.secrets = &_secrets;
         options.places = places();
         options.probe = [](ModelBackend, const std::string&, const std::string&, ProbeDone) {};
         return showAgentSetup(_owner.get(), _settings, true, std::move(options),
                               toldYes("agent setup"));
       }},
      {"record picker",
       [&]() -> QDialog* {
         _context.store = _store.get();
         pickRecord(_owner.get(), _context, "customer", [&](std::optional<std::int64_t> id) {
           if (id) answered.push_back("record picker");
         });
         return _owner->findChild<QDialog*>();
       }},
      {"restore",
       [&]() -> QDialog* {
         ArchiveItem item;
         item.id = "1:entity:gone";
         item.kind = "entity";
         item.path = "gone";
         auto* dialog = new RestoreDialog(*_store, item, _owner.get());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         return dialog;
       }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    QPointer<QDialog> dialog = one.open();
    ASSERT_NE(dialog, nullptr);
    _loop.runUntilIdle();
    settle();
    ASSERT_TRUE(dialog->isVisible());
    int result = -1;
    QObject::connect(dialog, &QDialog::finished, [&result](int code) { result = code; });
    QWidget* start = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.data();
    QTest::keyClick(start, Qt::Key_Escape);
    _loop.runUntilIdle();
    settle();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    delete dialog.data();
  }
  EXPECT_TRUE(answered.empty()) << answered.front();
}

}  // namespace
}  // namespace corvanta
