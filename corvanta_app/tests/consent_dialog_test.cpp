// The consent dialog: its text, and which way of closing it answers what.

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>

#include "corvanta_app/consent_dialog.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

// The answer is optional so that "no answer yet" differs from a "no". The dialog belongs to
// _context, which a test may destroy early.
class ConsentDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  QDialog* ask() {
    // Clearing the last answer first keeps a "no" from an earlier dialog from passing as the
    // answer of the next one.
    _answer.reset();
    QDialog* dialog = confirmConsent(_context.get(), "3 values of customer.note are not numbers",
                                     [this](bool yes) { _answer = yes; });
    EXPECT_TRUE(dialog->isVisible());
    return dialog;
  }

  std::unique_ptr<QWidget> _context = std::make_unique<QWidget>();
  std::optional<bool> _answer;
};

TEST_F(ConsentDialogTest, SaysWhatWouldBeEmptiedAndThatHistoryCanUndoIt) {
  QDialog* dialog = ask();
  EXPECT_EQ(dialog->windowTitle(), "This change empties values");
  // The caller's reason comes without a full stop; the dialog adds it and the sentence about
  // History.
  EXPECT_EQ(dialog->findChild<QLabel*>("consent-dialog-text")->text(),
            "3 values of customer.note are not numbers.\n\nHistory can undo the change.");
  EXPECT_EQ(dialog->findChild<QLabel*>("consent-dialog-text")->width(), 420);
  dialog->reject();
}

TEST_F(ConsentDialogTest, OnlyChangeItAnswersYes) {
  QTest::mouseClick(ask()->findChild<QPushButton*>("consent-dialog-change"), Qt::LeftButton);
  EXPECT_EQ(_answer, true);
  QTest::mouseClick(ask()->findChild<QPushButton*>("consent-dialog-keep"), Qt::LeftButton);
  EXPECT_EQ(_answer, false);
  // Escape and closing the window both count as "no", so nothing is emptied without the explicit
  // button.
  QTest::keyClick(ask(), Qt::Key_Escape);
  EXPECT_EQ(_answer, false);
  ask()->close();
  EXPECT_EQ(_answer, false);
}

TEST_F(ConsentDialogTest, AContextThatGoesAwayHearsNoAnswer) {
  ask();
  // Destroying the context takes the open dialog along, and the callback must stay silent, even
  // with a "no".
  _context.reset();
  EXPECT_EQ(_answer, std::nullopt);
}

}  // namespace
}  // namespace corvanta
