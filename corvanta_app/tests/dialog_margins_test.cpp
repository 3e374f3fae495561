// The dialogs of the application keep their content clear of their edges,
// as every page does: nothing a person reads or presses lies within 16
// pixels of a dialog's side.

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

// Opens each dialog of a local table over one owner window, compares its visible direct children
// with the dialog's rectangle shrunk by 16 pixels, then rejects and deletes it before the next
// opens. The callbacks are left empty, as the dialogs are only opened and rejected. Owner,
// settings and record context are members because a dialog stays open after its opener has
// returned. TearDown removes the owner before the base fixture is taken down.
class DialogMarginsTest : public testing::AgentFixture {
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

TEST_F(DialogMarginsTest, EveryDialogKeepsItsContentClearOfItsEdges) {
  constexpr int kClear = 16;
  openStore(true);
  _owner = std::make_unique<QWidget>();
  _owner->resize(800, 600);
  _owner->show();
  struct Case {
    std::string name;
    std::function<QDialog*()> open;
  };
  // The openers run one by one in the loop below and use only members of the fixture.
  const std::vector<Case> cases = {
      {"consent", [&] { return confirmConsent(_owner.get(), "Send the document", {}); }},
      {"new link", [&] { return detail::askNewLink(_owner.get(), "invoice", "customer", {}); }},
      {"new entity", [&] { return detail::askNewEntity(_owner.get(), {}); }},
      {"confirm",
       [&] {
         return detail::confirmChange(_owner.get(), "Archive", "Archive it?", "Archive", {});
       }},
      {"agent setup",
       [&]() -> QDialog* {
         _settings = AgentSettings::load(places());
         AgentSetupOptions options;
         options.loop = &_loop;
         options.secrets = &_secrets;
         options.places = places();
         // Never reports back, so the setup dialog is measured without a probe result.
         options.probe = [](ModelBackend, const std::string&, const std::string&, ProbeDone) {};
         return showAgentSetup(_owner.get(), _settings, true, std::move(options), {});
       }},
      {"record picker",
       [&]() -> QDialog* {
         _context.store = _store.get();
         pickRecord(_owner.get(), _context, "customer", {});
         // Finds the picker among the owner's children, which relies on the previous case having
         // deleted its dialog.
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
    // Checked before the loop runs, so an opener that gave no dialog is told apart from a dialog
    // that did not stay visible.
    ASSERT_NE(dialog, nullptr);
    _loop.runUntilIdle();
    settle();
    ASSERT_TRUE(dialog->isVisible());
    // In a dialog 300 wide the columns 16 to 283 remain; a part that starts at 16 passes, one at
    // 15 fails.
    const QRect inside = dialog->rect().adjusted(kClear, kClear, -kClear, -kClear);
    for (QWidget* part : dialog->findChildren<QWidget*>()) {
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
    // The pointer is null if closing already deleted the dialog, and deleting null does nothing.
    delete dialog.data();
  }
}

}  // namespace
}  // namespace corvanta
