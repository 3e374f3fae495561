// Every dialog of the application, whatever it asks: Escape pressed where
// the focus starts closes it as by its Cancel, telling no one an answer; and
// it keeps its content clear of its edges, as every page does: nothing a
// person reads or presses lies within 16 pixels of its sides.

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

// Works from one table of dialogs: everyDialog() builds the owner window and returns a named
// opener for each dialog, shown() runs an opener and lets the dialog come to rest, and each test
// then presses Escape or measures the layout. The openers hold `this` and a reference to the
// test's `answered` list, so both must outlive the table. One dialog is open at a time; each round
// deletes its dialog before the next opener runs.
class DialogEscapeTest : public testing::AgentFixture {
 protected:
  void TearDown() override {
    // The owner goes first and takes its remaining child dialogs along, while the store and the
    // loop they were given still exist.
    _owner.reset();
    settle();
    AgentFixture::TearDown();
  }
  struct Case {
    std::string name;
    std::function<QDialog*()> open;
  };
  // Opens the owner of the dialogs; answers how to open each dialog, whose
  // answers, when not cancelled, land in `answered`.
  std::vector<Case> everyDialog(std::vector<std::string>& answered) {
    openStore(true);
    _owner = std::make_unique<QWidget>();
    _owner->resize(800, 600);
    _owner->show();
    // What a dialog answers when it was not cancelled.
    const auto told = [&answered](const std::string& which) {
      // Takes whatever arguments the dialog's callback has, so a single call counts as an answer.
      // `which` is copied because the callback outlives this function.
      return [&answered, which](auto&&...) { answered.push_back(which); };
    };
    const auto toldYes = [&answered](const std::string& which) {
      // Here a call with false is no answer; only a yes is recorded.
      return [&answered, which](bool yes) {
        if (yes) answered.push_back(which);
      };
    };
    return {
        {"consent",
         [this, toldYes] {
           return confirmConsent(_owner.get(), "Send the document", toldYes("consent"));
         }},
        {"new link",
         [this, told] {
           return detail::askNewLink(_owner.get(), "invoice", "customer", told("new link"));
         }},
        {"new entity",
         [this, told] { return detail::askNewEntity(_owner.get(), told("new entity")); }},
        {"confirm",
         [this, toldYes] {
           return detail::confirmChange(_owner.get(), "Archive", "Archive it?", "Archive",
                                        toldYes("confirm"));
         }},
        {"agent setup",
         [this, toldYes]() -> QDialog* {
           _settings = AgentSettings::load(places());
           AgentSetupOptions options;
           options.loop = &_loop;
           options.secrets = &_secrets;
           options.places = places();
           // The probe never calls its ProbeDone, so no result arrives while the dialog is under
           // test.
           options.probe = [](ModelBackend, const std::string&, const std::string&, ProbeDone) {};
           return showAgentSetup(_owner.get(), _settings, true, std::move(options),
                                 toldYes("agent setup"));
         }},
        {"record picker",
         [this, &answered]() -> QDialog* {
           _context.store = _store.get();
           pickRecord(_owner.get(), _context, "customer",
                      [&answered](std::optional<std::int64_t> id) {
                        if (id) answered.push_back("record picker");
                      });
           // The dialog is looked up as a QDialog child of the owner, so one left over from an
           // earlier case could be found in its place.
           return _owner->findChild<QDialog*>();
         }},
        {"restore",
         [this]() -> QDialog* {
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
  }

  // Opens the dialog and lets it settle.
  QPointer<QDialog> shown(const Case& one) {
    // The dialog may delete itself on closing; the QPointer then reads null.
    QPointer<QDialog> dialog = one.open();
    _loop.runUntilIdle();
    settle();
    return dialog;
  }

  std::unique_ptr<QWidget> _owner;
  AgentSettings _settings;
  FieldContext _context;
};

TEST_F(DialogEscapeTest, EscapeWhereTheFocusStartsRejectsEveryDialog) {
  std::vector<std::string> answered;
  for (const Case& one : everyDialog(answered)) {
    SCOPED_TRACE(one.name);
    QPointer<QDialog> dialog = shown(one);
    ASSERT_TRUE(dialog && dialog->isVisible());
    // -1 is neither Rejected (0) nor Accepted (1), so a dialog that never finishes fails the
    // check.
    int result = -1;
    QObject::connect(dialog, &QDialog::finished, [&result](int code) { result = code; });
    // With no focus widget inside, the key goes to the dialog itself.
    QWidget* start = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.data();
    QTest::keyClick(start, Qt::Key_Escape);
    _loop.runUntilIdle();
    settle();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    // Deletes a dialog that only hid itself; for one already gone this is a delete of null, which
    // does nothing.
    delete dialog.data();
  }
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(answered.empty()) << answered.front();
}

TEST_F(DialogEscapeTest, EveryDialogKeepsItsContentClearOfItsEdges) {
  constexpr int kClear = 16;
  std::vector<std::string> answered;
  for (const Case& one : everyDialog(answered)) {
    SCOPED_TRACE(one.name);
    QPointer<QDialog> dialog = shown(one);
    ASSERT_TRUE(dialog && dialog->isVisible());
    // A dialog of 400 by 300 leaves 368 by 268, starting at 16,16.
    const QRect inside = dialog->rect().adjusted(kClear, kClear, -kClear, -kClear);
    for (QWidget* part : dialog->findChildren<QWidget*>()) {
      // Only direct children are measured; what they contain is left to them.
      if (!part->isVisible() || part->parentWidget() != dialog.data()) continue;
      const QRect at(part->mapTo(dialog.data(), QPoint(0, 0)), part->size());
      EXPECT_TRUE(inside.contains(at))
          << part->objectName().toStdString() << " " << part->metaObject()->className() << " at "
          << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " in "
          << dialog->width() << "x" << dialog->height();
    }
    dialog->reject();
    _loop.runUntilIdle();
    settle();
    delete dialog.data();
  }
}

}  // namespace
}  // namespace corvanta
