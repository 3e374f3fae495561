// The inbox block, the answer controls and the answer dialog over the
// test's fake automation process.

#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include "corvanta_app/automation_ui.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/automation_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::AutomationScreenTest;

// Holds one inbox over the fake process, which records each answer it is sent and replies with
// whatever the test has prepared.
class AutomationInboxTest : public AutomationScreenTest {
 protected:
  // Built at the first call. Tests that post messages straight into the store call redraw()
  // afterwards so that the block picks them up.
  AutomationInbox& inbox() {
    if (!_inbox) {
      _inbox = std::make_unique<AutomationInbox>(
          store(),
          [this](const std::string& entity, std::int64_t id) {
            _opened.push_back(entity + "/" + std::to_string(id));
          },
          options());
    }
    return *_inbox;
  }
  void TearDown() override {
    // The inbox uses the store and this fixture's callback, so it goes first.
    _inbox.reset();
    AutomationScreenTest::TearDown();
  }
  // Looks for a visible dialog because a closed one may still be a child of the inbox for a while.
  // Null means that none is open.
  QDialog* dialog() {
    for (QDialog* found : inbox().findChildren<QDialog*>("answer-dialog")) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }

  std::unique_ptr<AutomationInbox> _inbox;
  std::vector<std::string> _opened;
};

TEST_F(AutomationInboxTest, NothingToShowTakesNoRoom) {
  _process.problemList.clear();
  EXPECT_TRUE(inbox().isHidden());
  EXPECT_EQ(in(&inbox(), "automation-note"), nullptr);
}

TEST_F(AutomationInboxTest, BannersShowTheNoteAndTheNewestProblem) {
  // The newest problem is the last in the list, and only that one is shown.
  _process.problemList = {"old trouble", "step check failed"};
  notice("Invoice sent");
  inbox().redraw();
  EXPECT_FALSE(inbox().isHidden());
  EXPECT_EQ(text(&inbox(), "automation-problem"), "An automation could not run: step check failed");
  EXPECT_EQ(text(&inbox(), "inbox-unread"), "1 new");
}

TEST_F(AutomationInboxTest, AChooseFieldGivesOneButtonPerOptionAndNoApprove) {
  const std::int64_t invoice = addInvoice("first");
  // The question refers to the field by its id, while the answer sent below uses the field's name.
  // Choosing an option counts as approval, which is why there is no separate approve button.
  const Message question =
      ask("Which terms?", invoice, Json{{"choose", fieldId("invoice", "terms")}});
  inbox().redraw();
  QWidget* card = in(&inbox(), "ask " + question.id);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(text(card, "refuse"), "Refuse");
  EXPECT_EQ(text(card, "choose net_30"), "Net 30");
  EXPECT_EQ(text(card, "choose cash"), "Cash");
  EXPECT_EQ(in(card, "approve"), nullptr);
  EXPECT_EQ(text(card, "ask-from"), "Check \u00b7 09:00");
  EXPECT_EQ(text(card, "open " + question.id), recordTitle(store(), "invoice", invoice));
  EXPECT_EQ(recordTitle(store(), "invoice", invoice), "INV-0001");

  press(card, "choose net_30");
  ASSERT_EQ(_process.answers.size(), 1u);
  EXPECT_EQ(_process.answers[0].messageId, question.id);
  EXPECT_TRUE(_process.answers[0].approved);
  EXPECT_EQ(_process.answers[0].values, (Json{{"terms", "net_30"}}));
}

TEST_F(AutomationInboxTest, AnswerButtonsWrapOntoMoreLinesAtTheEndWhenNarrow) {
  const Message question =
      ask("Which terms?", addInvoice("first"), Json{{"choose", fieldId("invoice", "terms")}});
  inbox().redraw();
  // Positions are compared below, so the block has to be shown and laid out.
  inbox().show();
  QWidget* actions = in(in(&inbox(), "ask " + question.id), "ask-actions");
  ASSERT_NE(actions, nullptr);
  QWidget* refuse = in(actions, "refuse");
  QWidget* cash = in(actions, "choose cash");
  const auto laidOut = [&](int width) {
    inbox().resize(width, 600);
    settle();
  };
  laidOut(900);
  EXPECT_EQ(refuse->y(), cash->y());
  // right() is the last column inside the widget, so a button flush with the end gives the width
  // less one.
  EXPECT_EQ(cash->geometry().right(), actions->width() - 1);
  laidOut(200);
  EXPECT_GT(cash->y(), refuse->y());
  EXPECT_EQ(cash->geometry().right(), actions->width() - 1);
  // The container has to grow with the second line, or the wrapped button would be cut off.
  EXPECT_GE(actions->height(), cash->geometry().bottom() + 1);
}

TEST_F(AutomationInboxTest, RefuseAndApproveSendWhatTheProcessExpects) {
  const std::int64_t invoice = addInvoice("first");
  const Message question = ask("Send it?", invoice);
  // A text as the result is the process's reason for not taking the answer. The question therefore
  // stays listed, and the test can press a second button on it.
  _process.next = std::optional<std::string>("the automation no longer waits for this answer");
  inbox().redraw();
  press(in(&inbox(), "ask " + question.id), "approve");
  settle();
  // The card is looked up again because the first answer may have redrawn the block and replaced
  // it.
  press(in(&inbox(), "ask " + question.id), "refuse");
  ASSERT_EQ(_process.answers.size(), 2u);
  EXPECT_TRUE(_process.answers[0].approved);
  // A plain approval carries an empty object, not null.
  EXPECT_EQ(_process.answers[0].values, Json::object());
  EXPECT_FALSE(_process.answers[1].approved);
  // An ask answered in another window: the process's text, at the bottom.
  EXPECT_EQ(_messages,
            (std::vector<std::string>{"the automation no longer waits for this answer",
                                      "the automation no longer waits for this answer"}));
}

TEST_F(AutomationInboxTest, AnswerFailureShowsAsARefusalNeverAsSuccess) {
  const Message question = ask("Send it?", addInvoice("first"));
  // The process keeps the answer pending until release(), which leaves time to look at the
  // controls in between.
  _process.hold = true;
  inbox().redraw();
  press(in(&inbox(), "ask " + question.id), "approve");
  settle();
  // Busy: the controls of the question stay disabled across redraws.
  QWidget* card = in(&inbox(), "ask " + question.id);
  EXPECT_FALSE(in<QAbstractButton>(card, "approve")->isEnabled());
  const std::int64_t changes = store().changes();
  _process.release(base::fail("answer", "database is locked"));
  // Even a failed answer counts as one store change, and the drawing it causes brings the buttons
  // back.
  EXPECT_EQ(store().changes(), changes + 1);
  EXPECT_EQ(_messages, std::vector<std::string>{"database is locked"});
  settle();
  EXPECT_TRUE(in<QAbstractButton>(in(&inbox(), "ask " + question.id), "approve")->isEnabled());
}

TEST_F(AutomationInboxTest, WithoutAProcessTheControlsAreDisabled) {
  const Message question = ask("Send it?", addInvoice("first"));
  _source->running = nullptr;
  inbox().redraw();
  QWidget* card = in(&inbox(), "ask " + question.id);
  EXPECT_FALSE(in<QAbstractButton>(card, "refuse")->isEnabled());
  EXPECT_FALSE(in<QAbstractButton>(card, "approve")->isEnabled());
  // Calls the action directly, past the disabled buttons: it has to check for the process itself
  // and say why nothing was sent.
  dynamic_cast<AskActions*>(in(card, "ask-actions"))->go(true);
  EXPECT_EQ(_messages, std::vector<std::string>{"Automations are not running"});
  EXPECT_TRUE(_process.answers.empty());
}

// The list stops at 40 rows while the count comes from the whole store, so 41 notices show 40 rows
// and "41 new".
TEST_F(AutomationInboxTest, OnlyTheFortyNewestAreListedWhileTheCountCountsAll) {
  for (int i = 0; i < 41; ++i) notice("notice " + std::to_string(i));
  inbox().redraw();
  EXPECT_EQ(inbox().findChildren<QWidget*>(QRegularExpression("^notice ")).size(), 40);
  EXPECT_EQ(text(&inbox(), "inbox-unread"), "41 new");
  press(&inbox(), "inbox-mark-all");
  settle();
  // Marking all also covers the notice that was not listed.
  EXPECT_EQ(store().messaging().unreadCount(), 0);
  EXPECT_EQ(in(&inbox(), "inbox-unread"), nullptr);
  EXPECT_EQ(in(&inbox(), "inbox-mark-all"), nullptr);
}

TEST_F(AutomationInboxTest, NoticesOpenTheirRecordAndAreDismissed) {
  const std::int64_t kept = addInvoice("kept");
  const std::int64_t gone = addInvoice("gone");
  const Message open = notice("Paid", kept);
  const Message orphan = notice("Deleted later", gone);
  // The notice outlives its record, so a click on it has nowhere to go.
  store().records().remove("invoice", gone);
  inbox().redraw();
  auto* orphanText = in<QLabel>(in(&inbox(), "notice " + orphan.id), "notice-text");
  QTest::mouseClick(orphanText, Qt::LeftButton);
  settle();
  EXPECT_TRUE(_opened.empty());
  // It was still marked read: one of the two notices is left unread.
  EXPECT_EQ(store().messaging().unreadCount(), 1);
  QTest::mouseClick(in<QLabel>(in(&inbox(), "notice " + open.id), "notice-text"), Qt::LeftButton);
  settle();
  EXPECT_EQ(_opened, std::vector<std::string>{"invoice/" + std::to_string(kept)});
  press(in(&inbox(), "notice " + open.id), "dismiss " + open.id);
  settle();
  EXPECT_EQ(in(&inbox(), "notice " + open.id), nullptr);
  // Dismissing removes only the chosen notice; the one without a record stays.
  EXPECT_NE(in(&inbox(), "notice " + orphan.id), nullptr);
}

TEST_F(AutomationInboxTest, FailedMailIsListedWithRetry) {
  const Message mailed = notice("Reminder for Ann");
  store().messaging().queueOut(mailed.id, "ann@x.org");
  const Message lost = notice("Lost");
  store().messaging().queueOut(lost.id, "bob@x.org");
  base::Database& db = internals::appDatabase(store().app());
  // Without a condition this fails both copies at once.
  db.exec("UPDATE _cv_outbox SET state = 'failed', error = 'refused'");
  // A message gone under its outbox row, as an older database may hold.
  db.exec("PRAGMA foreign_keys = OFF");
  // With foreign keys off the message can be deleted while its outbox row stays. The deliveries
  // are removed by hand so that only the outbox still points to it.
  db.exec("DELETE FROM _cv_deliveries WHERE message = '" + lost.id + "'");
  db.exec("DELETE FROM _cv_messages WHERE id = '" + lost.id + "'");
  db.exec("PRAGMA foreign_keys = ON");
  inbox().redraw();
  QWidget* unsent = in(&inbox(), "unsent " + mailed.id);
  ASSERT_NE(unsent, nullptr);
  // A failed copy whose message is gone is left out, and the block still draws the other one.
  EXPECT_EQ(in(&inbox(), "unsent " + lost.id), nullptr);
  EXPECT_EQ(text(unsent, "out-text"), "Could not email ann@x.org: refused");
  press(unsent, "out-retry");
  settle();
  // Retry puts the copy back in the queue, so it no longer counts as failed and leaves the list.
  EXPECT_EQ(store().messaging().outOf(mailed.id)->state, "queued");
  EXPECT_EQ(in(&inbox(), "unsent " + mailed.id), nullptr);
}

class AnswerDialogTest : public AutomationInboxTest {
 protected:
  // A question that expects field values cannot be answered by one button, so its card offers a
  // button that opens the dialog.
  void openDialog() {
    const std::int64_t invoice = addInvoice("first");
    _question = ask("What discount?", invoice,
                    Json{{"expects", Json::array({fieldId("invoice", "discount")})}});
    inbox().redraw();
    press(in(&inbox(), "ask " + _question.id), "answer-open");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle().toStdString(), "What discount?");
  }
  void type(const std::string& typed) {
    auto* edit = in<QLineEdit>(in(dialog(), "answer discount"), "input discount");
    ASSERT_NE(edit, nullptr);
    // Selecting everything first makes the typed text replace what an earlier call left in the
    // field.
    edit->selectAll();
    // Typing nothing would leave the old text in place, so an empty value is made with one
    // Backspace on the selection.
    if (typed.empty()) return QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(typed));
  }

  Message _question;
};

TEST_F(AnswerDialogTest, APercentIsSentAsAFractionAndAWordAsText) {
  openDialog();
  // The prepared refusal keeps the dialog open after the first send, so a second value can be
  // tried in it.
  _process.next = std::optional<std::string>("Discount is not a number");
  type(" 12.5 ");
  press(dialog(), "answer-send");
  type("plenty");
  press(dialog(), "answer-send");
  ASSERT_EQ(_process.answers.size(), 2u);
  // The spaces are dropped and 12.5 is divided by 100, since a percent is stored as a fraction.
  EXPECT_EQ(_process.answers[0].values, (Json{{"discount", 0.125}}));
  // A word cannot be converted, so it goes out as typed and the process is left to refuse it.
  EXPECT_EQ(_process.answers[1].values, (Json{{"discount", "plenty"}}));
}

TEST_F(AnswerDialogTest, AProblemStaysInsideTheOpenDialog) {
  openDialog();
  _process.next = std::optional<std::string>("Fill in Discount");
  press(dialog(), "answer-send");
  ASSERT_EQ(_process.answers.size(), 1u);
  // An untouched field is sent as null and not left out, so the process can name what is missing.
  EXPECT_EQ(_process.answers[0].values, (Json{{"discount", nullptr}}));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(text(dialog(), "answer-problem"), "Fill in Discount");
  // The problem belongs next to the fields to be corrected, so it is not repeated at the bottom of
  // the window.
  EXPECT_TRUE(_messages.empty());

  // An empty optional means that the process took the answer, and only then does the dialog close.
  _process.next = std::optional<std::string>();
  type("5");
  press(dialog(), "answer-send");
  settle();
  EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace corvanta
