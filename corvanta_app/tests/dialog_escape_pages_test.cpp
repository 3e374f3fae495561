// Escape leaves the dialogs that pages open over themselves: the inline
// create dialog, the date and time pickers, the answer dialog of an
// automation's question and the automation detail's removal question.
// Pressed where the focus starts, each closes as by its Cancel and changes
// nothing; only the time picker, dismissed, keeps the start time of the day
// already picked.

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "corvanta_app/automations_page.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/record_page.h"
#include "support/automations_fixture.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Presses Escape on the widget that holds the dialog's focus (the dialog
// itself when none does); answers whether the dialog closed as rejected.
bool escapeRejects(QDialog& dialog) {
  int result = -1;
  QMetaObject::Connection told =
      QObject::connect(&dialog, &QDialog::finished, [&result](int code) { result = code; });
  QWidget* start = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
  QTest::keyClick(start, Qt::Key_Escape);
  QObject::disconnect(told);
  return result == QDialog::Rejected && !dialog.isVisible();
}

class RecordDialogEscapeTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  void TearDown() override {
    _owner.reset();
    RecordScreens::TearDown();
  }
  // An editor of the thing's field outside any page, with the stock
  // date and time pickers; its changes land in `changes`.
  FieldEditor& editorOf(const std::string& name, const Json& value) {
    _owner = std::make_unique<QWidget>();
    _context.store = &store();
    const Field* field = store().model().entity("thing")->field(name);
    EXPECT_NE(field, nullptr) << name;
    auto* editor = new FieldEditor(
        _context, *field, value, [this](const Json& draft) { changes.push_back(draft); }, {},
        _owner.get());
    _owner->resize(400, 120);
    _owner->show();
    settle();
    return *editor;
  }
  QDialog* shownDialog(const char* key) {
    for (QDialog* found : _owner->findChildren<QDialog*>(key)) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }

  std::unique_ptr<QWidget> _owner;
  FieldContext _context;
  std::vector<Json> changes;
};

TEST_F(RecordDialogEscapeTest, EscapeCancelsTheInlineCreateDialogAndStoresNothing) {
  openShop();
  std::vector<std::optional<std::int64_t>> answers;
  createInline(&host(), store(), {}, "customer", "Bea",
               [&answers](std::optional<std::int64_t> id) { answers.push_back(id); });
  QDialog* shown = dialog("create-dialog");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(escapeRejects(*shown));
  settle();
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  EXPECT_EQ(dialog("create-dialog"), nullptr);
  EXPECT_TRUE(records().pick("customer", "Bea").empty());
}

TEST_F(RecordDialogEscapeTest, EscapeDismissesTheDateAndTimePickers) {
  const testing::ZoneFixed zone("UTC");
  openShop();
  struct Case {
    const char* field;
    Json value;
    // Whether the date is picked (with OK) before Escape, on the time picker.
    bool dayFirst;
    std::vector<Json> changed;
  } cases[] = {
      {"made", "2026-05-04", false, {}},
      {"checked_at", "2026-05-04T09:30:00.000Z", false, {}},
      {"checked_at", "2026-05-04T09:30:00.000Z", true, {"2026-05-04T09:30:00.000Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.dayFirst ? ", day picked" : ""));
    changes.clear();
    FieldEditor& editor = editorOf(c.field, c.value);
    auto* input = editor.findChild<QPushButton*>(QString("input ") + c.field);
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton);
    settle();
    QDialog* dates = shownDialog("date-picker");
    ASSERT_NE(dates, nullptr);
    if (c.dayFirst) {
      auto* ok = dates->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
      QTest::mouseClick(ok, Qt::LeftButton);
      settle();
      QDialog* times = shownDialog("time-picker");
      ASSERT_NE(times, nullptr);
      EXPECT_TRUE(escapeRejects(*times));
    } else {
      EXPECT_TRUE(escapeRejects(*dates));
    }
    settle();
    EXPECT_EQ(shownDialog("date-picker"), nullptr);
    EXPECT_EQ(shownDialog("time-picker"), nullptr);
    EXPECT_EQ(changes, c.changed);
  }
}

class AnswerEscapeTest : public testing::AutomationScreenTest {
 protected:
  void TearDown() override {
    _inbox.reset();
    AutomationScreenTest::TearDown();
  }
  std::unique_ptr<AutomationInbox> _inbox;
};

TEST_F(AnswerEscapeTest, EscapeClosesTheAnswerDialogUnanswered) {
  _inbox = std::make_unique<AutomationInbox>(
      store(), [](const std::string&, std::int64_t) {}, options());
  const std::int64_t invoice = addInvoice("first");
  const Message question = ask("What discount?", invoice,
                               Json{{"expects", Json::array({fieldId("invoice", "discount")})}});
  _inbox->redraw();
  press(in(_inbox.get(), "ask " + question.id), "answer-open");
  QDialog* shown = nullptr;
  for (QDialog* found : _inbox->findChildren<QDialog*>("answer-dialog")) {
    if (found->isVisible()) shown = found;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(escapeRejects(*shown));
  settle();
  EXPECT_TRUE(_process.answers.empty());
  for (QDialog* found : _inbox->findChildren<QDialog*>("answer-dialog")) {
    EXPECT_FALSE(found->isVisible());
  }
}

class RemoveEscapeTest : public testing::AutomationsTest {
 protected:
  void TearDown() override {
    _page.reset();
    AutomationsTest::TearDown();
  }
  std::unique_ptr<AutomationDetail> _page;
};

// The removal question runs its own loop: Escape is pressed from inside it.
TEST_F(RemoveEscapeTest, EscapeKeepsTheAutomation) {
  apply({{"set_automation", Json{{"entity", "invoice"}, {"name", "check"}, {"on", "created"}}}});
  AutomationsPageOptions pageOptions;
  pageOptions.ui = options();
  _page = std::make_unique<AutomationDetail>(store(), "invoice", "check",
                                             AutomationDetail::Actions{}, std::move(pageOptions));
  _page->resize(1000, 800);
  _page->show();
  settle();
  bool rejected = false;
  bool asked = false;
  QTimer::singleShot(0, _page.get(), [this, &rejected, &asked] {
    auto* question = _page->findChild<QDialog*>("remove-dialog");
    if (question == nullptr || !question->isVisible()) return;
    asked = true;
    rejected = escapeRejects(*question);
    // The loop must end whatever Escape did.
    if (question->isVisible()) question->done(QDialog::Rejected);
  });
  _page->remove();
  settle();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(rejected);
  EXPECT_NE(store().model().entity("invoice")->automation("check"), nullptr);
}

}  // namespace
}  // namespace corvanta
