/*
 * Drives the record page as a person would, through widgets found by key, and compares what the
 * page shows with what the store holds. A test fills the shop through records() or a second
 * writer, opens a record in the shell, types and clicks, then reads both sides. Edits live in the
 * page's draft until a save or a transition sends them. A write from elsewhere reaches the page
 * only after store().changed(), and a page with unsaved edits leaves its fields as they are. Calls
 * to settle() let queued work finish before the next check.
 */
#include "corvanta_app/record_page.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "corvanta_app/field_controls.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// The fixture opens no shop by itself. A test calls openShop() first, or builds the folder on its
// own as the first test does.
class RecordPageTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  // An invoice with one line of 2 × 5.00.
  std::int64_t addInvoice(const std::string& reference) {
    // The note is made from the reference, so "C-1" gives "C-1 order". The total is 10.00, enough
    // for the invoice to be sent. Returns the id of the stored record.
    return records().save(
        "invoice", Json{{"note", reference + " order"}, {"reference", reference}}, std::nullopt,
        Json{{"invoice_item",
              Json::array({Json{{"item", "Nails"}, {"qty", 2}, {"price", "5.00"}}})}});
  }
  // Rows count from 0 in the order shown. Editors of different rows share their keys, so look them
  // up inside the row returned here.
  QWidget* line(int n) { return element("line invoice_item " + std::to_string(n)); }
};

TEST_F(RecordPageTest, TheSearchOpensAStoredRecordWhoseFormulaAndTransitionsFollowEachKeystroke) {
  // The invoice is written by an app of its own, which is closed before the window opens the same
  // folder. Inside the block the writer is declared after the app it refers to, and so is
  // destroyed before it.
  testing::buildApp(folder(), testing::recordShopOps());
  {
    std::unique_ptr<CorvantaApp> app = testing::openFixtureApp(folder());
    Records writer(*app, RecordsOptions{"human", false, nullptr});
    writer.save("invoice", Json{{"note", "Acme order"}, {"reference", "A-1"}}, std::nullopt,
                Json{{"invoice_item", Json::array({Json{{"qty", 2}, {"price", "5.00"}}})}});
    app->close();
  }
  openThroughStart(folder());
  auto* search = element<QLineEdit>("global-search");
  QTest::keyClicks(search, "Acme");
  QTest::keyClick(search, Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "record invoice 1");
  // The record lies on top of the page that was there before, which makes two.
  EXPECT_EQ(shell().stackDepth(), 2);
  EXPECT_EQ(text("record-title"), "INV-0001");
  EXPECT_EQ(text("input qty", line(0)), "2");
  EXPECT_EQ(text("input price", line(0)), "5.00");
  EXPECT_EQ(text("input amount", line(0)), "10.00");
  EXPECT_EQ(text("input total"), "EUR 10.00");
  auto* send = element<QPushButton>("transition send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(element<QPushButton>("record-save")->isEnabled());

  // The file's bytes are compared later, which catches a write of any kind while the person is
  // only typing, not just a changed invoice.
  const std::string before = testing::bytesOf(folder() / "app.db");
  QWidget* qtyInput = in(line(0), "input qty");
  // Zero times 5.00 brings the total to 0.00, which breaks the condition for sending. The button
  // is disabled at once and its tooltip names the condition.
  typeInto("input qty", "0", line(0));
  EXPECT_EQ(in(line(0), "input qty"), qtyInput) << "the editor is kept, not rebuilt";
  EXPECT_EQ(text("input total"), "EUR 0.00");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(send->toolTip().toStdString(), "Send needs total > 0");
  // Three times 5.00 gives 15.00, so the same button, still held by the pointer from above, is
  // enabled again.
  typeInto("input qty", "3", line(0));
  EXPECT_EQ(text("input amount", line(0)), "15.00");
  EXPECT_EQ(text("input total"), "EUR 15.00");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(testing::bytesOf(folder() / "app.db"), before) << "a preview stores nothing";
  EXPECT_TRUE(page().dirty());
  EXPECT_TRUE(element<QPushButton>("record-save")->isEnabled());

  // The quantity is still unsaved at this click. The transition has to save it first, which is why
  // the store then holds 3 as well as the state "sent".
  click("transition send");
  EXPECT_EQ(records().get("invoice", 1)->lines.at("invoice_item")[0]["qty"], 3);
  EXPECT_EQ(stored("invoice", 1)["status"], "sent");
  EXPECT_FALSE(page().dirty());
  EXPECT_EQ(element("transition send"), nullptr);
}

TEST_F(RecordPageTest, ANewRecordShowsTheRefusalKeepsTheDraftAndBecomesStored) {
  openShop();
  shell().openRecord("invoice", std::nullopt);
  EXPECT_EQ(shownPage(), "record invoice new");
  EXPECT_EQ(text("record-title"), "New invoice");
  EXPECT_EQ(text("record-save"), "Create");
  EXPECT_TRUE(element("record-save")->isEnabled());
  // Deleting and changing state need a stored record, so a new one shows neither; both appear
  // after the first successful save.
  EXPECT_EQ(element("record-delete"), nullptr);
  EXPECT_EQ(element("status-stepper"), nullptr);
  EXPECT_EQ(element<QAbstractButton>("record-back")->toolTip(), "Back to invoices");
  // isHidden() asks about the label's own flag and not about its parents, so the answer does not
  // depend on whether the window is on screen.
  EXPECT_TRUE(element("record-error")->isHidden());

  typeInto("input note", "four");
  // The reference is required and still empty. The refusal shows up in two places, the page's
  // summary and the field's own label, while the typed note stays in its editor.
  click("record-save");
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_EQ(text("record-error"), "Required: Reference");
  EXPECT_EQ(text("error reference"), "Required");
  EXPECT_FALSE(element("error reference")->isHidden());
  EXPECT_TRUE(element("error note")->isHidden());
  EXPECT_EQ(text("input note"), "four");
  // A refused save must not leave an id behind, or the next save would look for a record that does
  // not exist.
  EXPECT_EQ(page().recordId(), std::nullopt);
  EXPECT_TRUE(records().list("invoice").empty());

  typeInto("input reference", "B-7");
  click("record-save");
  ASSERT_TRUE(page().recordId().has_value());
  const Json values = stored("invoice", *page().recordId());
  EXPECT_EQ(values["note"], "four");
  EXPECT_EQ(values["reference"], "B-7");
  EXPECT_EQ(values["status"], "draft");
  EXPECT_TRUE(element("record-error")->isHidden());
  EXPECT_EQ(text("record-save"), "Save");
  EXPECT_FALSE(element("record-save")->isEnabled());
  EXPECT_NE(element("record-delete"), nullptr);
  EXPECT_NE(element("step draft"), nullptr);
  // The page turned into the page of the stored record; a second page on the stack would have made
  // the depth 3.
  EXPECT_EQ(shell().stackDepth(), 2);
}

TEST_F(RecordPageTest, SavingKeepsWhatAnotherWriterChangedInTheMeantime) {
  openShop();
  const std::int64_t id = addInvoice("C-1");
  shell().openRecord("invoice", id);
  typeInto("input qty", "5", line(0));
  // An automation writes another field and the line's name while the
  // person edits.
  Records automation(store().app(), RecordsOptions{"automation:x", false, nullptr});
  // The line's id lets the automation change the existing row; a row without an id would be added
  // as a new one.
  const std::int64_t lineId = records().get("invoice", id)->lines.at("invoice_item")[0].id;
  automation.save("invoice", Json{{"note", "changed by automation"}}, id,
                  Json{{"invoice_item", Json::array({Json{{"id", lineId}, {"item", "Screws"}}})}});
  store().changed();
  EXPECT_EQ(text("input note"), "C-1 order") << "a dirty page keeps its draft";
  // The save is merged value by value. Quantity 5 is the person's; the note and the item name are
  // the automation's, though the form still showed the old note when Save was pressed.
  click("record-save");
  const RowData after = *records().get("invoice", id);
  EXPECT_EQ(after["note"], "changed by automation");
  EXPECT_EQ(after.lines.at("invoice_item")[0]["qty"], 5);
  EXPECT_EQ(after.lines.at("invoice_item")[0]["item"], "Screws");
  EXPECT_EQ(text("input note"), "changed by automation");
}

// Starts with Nails, Screws and Bolts. The person changes the first and removes the second; the
// automation removes the third and adds Glue. Nails and Glue must be what is left.
TEST_F(RecordPageTest, SavingKeepsLineRowsAnotherWriterAddedOrRemovedInTheMeantime) {
  openShop();
  auto item = [](const char* name, int qty) {
    return Json{{"item", name}, {"qty", qty}, {"price", "1.00"}};
  };
  const std::int64_t id = records().save(
      "invoice", Json{{"note", "L-1 order"}, {"reference", "L-1"}}, std::nullopt,
      Json{{"invoice_item", Json::array({item("Nails", 2), item("Screws", 1), item("Bolts", 3)})}});
  shell().openRecord("invoice", id);
  typeInto("input qty", "5", line(0));
  click("remove-line invoice_item 1");
  // While the person edits, an automation removes the bolts and adds glue.
  const std::vector<RowData> rows = records().get("invoice", id)->lines.at("invoice_item");
  Records automation(store().app(), RecordsOptions{"automation:x", false, nullptr});
  // The list names the rows that are to remain. The first two are given by id alone and keep their
  // values, the Glue row has no id and is added, and Bolts goes because it is not mentioned.
  automation.save("invoice", Json::object(), id,
                  Json{{"invoice_item", Json::array({Json{{"id", rows[0].id}},
                                                     Json{{"id", rows[1].id}}, item("Glue", 4)})}});
  store().changed();
  click("record-save");
  EXPECT_TRUE(element("record-error")->isHidden()) << text("record-error");
  std::vector<std::pair<std::string, std::int64_t>> after;
  const RowData saved = *records().get("invoice", id);
  // Row order counts in this comparison. Bolts must not return although the draft still had it,
  // and Glue must not be dropped although the draft never knew it.
  for (const RowData& row : saved.lines.at("invoice_item")) {
    after.emplace_back(row["item"].get<std::string>(), row["qty"].get<std::int64_t>());
  }
  const std::vector<std::pair<std::string, std::int64_t>> expected = {{"Nails", 5}, {"Glue", 4}};
  EXPECT_EQ(after, expected) << "the person's edit and removal, the automation's row and removal";
  EXPECT_FALSE(page().dirty());
}

TEST_F(RecordPageTest, OutsideChangesRedrawACleanPageOnly) {
  openShop();
  const std::int64_t id = addInvoice("O-1");
  shell().openRecord("invoice", id);
  records().save("invoice", Json{{"note", "outside"}}, id);
  store().changed();
  EXPECT_EQ(text("input note"), "outside");
  // One typed edit is enough to make the page dirty, so the next write from outside is not shown:
  // Note stays at "outside" while the store already has "again".
  typeInto("input reference", "O-2");
  records().save("invoice", Json{{"note", "again"}}, id);
  store().changed();
  EXPECT_EQ(text("input note"), "outside");
}

TEST_F(RecordPageTest, DeleteAsksFirstAndShowsTheStoresRefusal) {
  openShop();
  const std::int64_t customer = records().save("customer", Json{{"name", "Ann"}});
  const std::int64_t id = records().save(
      "invoice", Json{{"note", "gone soon"}, {"reference", "D-1"}, {"customer", customer}});
  shell().openRecord("customer", customer);
  // The fixture gives this reply to the next question and notes its text in asked, so no real
  // dialog is needed.
  answer = true;
  click("record-delete");
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Delete this customer? / Its lines go with it. This cannot be undone."}));
  // The person agreed, but an invoice still refers to the customer. The store refuses, its reason
  // is shown on the page, and the page stays open.
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_EQ(text("record-error"), "1 Invoice still refer to this customer");
  EXPECT_EQ(shell().stackDepth(), 2);

  shell().openRecord("invoice", id);
  auto* remove = page().findChild<QAbstractButton*>("record-delete");
  ASSERT_NE(remove, nullptr);
  // Saying no must leave the record in place. The same button is then pressed again with yes,
  // which shows that the refusal changed nothing on the page.
  answer = false;
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_TRUE(records().get("invoice", id).has_value());
  answer = true;
  QTest::mouseClick(remove, Qt::LeftButton);
  settle();
  EXPECT_FALSE(records().get("invoice", id).has_value());
  // With its record gone the page closes, leaving only the page at the bottom of the stack.
  EXPECT_EQ(shell().stackDepth(), 1);
}

TEST_F(RecordPageTest, ATransitionWithUnsavedEditsSavesFirstAndStopsWhenRefused) {
  openShop();
  const std::int64_t id = addInvoice("T-1");
  shell().openRecord("invoice", id);
  // Clearing a required field makes the save that comes before the transition fail. The total of
  // 10.00 would allow sending, so only that failed save can keep the state at "draft".
  typeInto("input reference", "");
  click("transition send");
  EXPECT_EQ(text("record-error"), "Required: Reference");
  EXPECT_EQ(text("error reference"), "Required");
  EXPECT_EQ(stored("invoice", id)["status"], "draft");
  // The edit is still there to be corrected.
  EXPECT_TRUE(page().dirty());
}

TEST_F(RecordPageTest, PercentDraftsAreSentAsFractionsAndBadTextIsRefusedByTheStore) {
  openShop();
  shell().openRecord("thing", std::nullopt);
  typeInto("input name", "Lamp");
  // The person types percent and the store keeps a fraction: 15 is stored as 0.15, and after the
  // save the editor shows 15 again, not 0.15.
  typeInto("input rate", "15");
  click("record-save");
  ASSERT_TRUE(page().recordId().has_value()) << text("record-error");
  const std::int64_t id = *page().recordId();
  EXPECT_EQ(stored("thing", id)["rate"], 0.15);
  EXPECT_EQ(text("input rate"), "15");
  // Text that is no number is not dropped silently or turned into 0. The save is refused at this
  // field and the stored 0.15 stays.
  typeInto("input rate", "abc");
  click("record-save");
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_EQ(text("error rate"), "Required");
  EXPECT_EQ(stored("thing", id)["rate"], 0.15);
}

TEST_F(RecordPageTest, NewRecordsOfEveryEntityOpenOnTheStack) {
  openShop();
  for (const char* entity : {"customer", "invoice", "visit", "thing"}) {
    // Names the entity in a failure message, as the checks in the loop are the same for all four.
    SCOPED_TRACE(entity);
    shell().openRecord(entity, std::nullopt);
    EXPECT_EQ(shownPage(), std::string("record ") + entity + " new");
    EXPECT_EQ(text("record-title").substr(0, 4), "New ");
    EXPECT_EQ(shell().stackDepth(), 2);
    // Goes back to the entity's own page, so that the next record again opens at depth 2.
    shell().select(entity);
  }
  shell().openRecord("invoice", std::nullopt);
  EXPECT_EQ(text("input number"), "(assigned on save)");
  // A new record has no state to show yet; the store gives it one on the first save.
  EXPECT_EQ(element("field status"), nullptr);
}

TEST_F(RecordPageTest, TheFocusGoesToThePageShownNotToTheSearch) {
  // Where the keyboard focus is: the key of the focused element, "the page"
  // when the page shown holds it itself, or "off the page" for anything
  // outside it.
  const auto focus = [this]() -> std::string {
    // Focus changes may still be waiting in the event queue, so they are let through before the
    // question is asked.
    settle();
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return "nothing";
    auto* stack = element<QStackedWidget>("page-stack");
    if (focused == stack->currentWidget()) return "the page";
    // A widget is not its own ancestor, so the case where the page itself has the focus needs the
    // separate test above.
    if (!stack->currentWidget()->isAncestorOf(focused))
      return "off the page: " + focused->objectName().toStdString();
    return focused->objectName().toStdString();
  };
  // A click on a button gives it the focus first.
  const auto clickFocused = [this](const std::string& key) {
    element(key)->setFocus(Qt::MouseFocusReason);
    click(key);
  };
  openShop();
  EXPECT_EQ(focus(), "the page");
  click("entity customer");
  EXPECT_EQ(focus(), "the page");
  shell().openRecord("customer", std::nullopt);
  EXPECT_EQ(focus(), "input name") << "a new record's first field";
  typeInto("input name", "Ann");
  clickFocused("record-save");
  ASSERT_TRUE(page().recordId().has_value());
  // Save is disabled once the record is stored and cannot keep the keyboard; the focus must go to
  // the page and not on to the search field.
  EXPECT_EQ(focus(), "the page") << "after the record was created";
  clickFocused("record-back");
  EXPECT_EQ(focus(), "the page");

  auto* search = element<QLineEdit>("global-search");
  // The search field really has the focus here, so it would still have it afterwards if opening
  // the record did not move it.
  search->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(search, "Ann");
  QTest::keyClick(search, Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "record customer " + std::to_string(*page().recordId()));
  EXPECT_EQ(focus(), "the page") << "the record found";
  typeInto("input name", "Anne");
  element("input name")->setFocus(Qt::MouseFocusReason);
  click("nav-history");
  EXPECT_EQ(focus(), "the page");
}

// The first click opens the record, and its back button then lies under the pointer. The second
// click of a double click must not press it and close the record again.
TEST_F(RecordPageTest, ADoubleClickOnASuggestionOpensTheRecordAndNothingBeneath) {
  openShop();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
  const std::string annPage = "record customer " + std::to_string(ann);
  auto* search = element<QLineEdit>("global-search");
  auto* results = element<QListWidget>("global-search-results");
  // Clearing the field first makes the same three letters count as a new search on the second
  // call.
  const auto suggest = [&] {
    search->setFocus(Qt::MouseFocusReason);
    search->clear();
    QTest::keyClicks(search, "Ann");
    settle();
    ASSERT_TRUE(results->isVisible());
  };
  // Where the record page's back button lies once the record is open.
  suggest();
  // The row is measured in screen coordinates while the list is still open; the button is measured
  // the same way once the record is shown, so the two rectangles can be compared.
  const QRect row(
      results->viewport()->mapToGlobal(results->visualItemRect(results->item(0)).topLeft()),
      results->visualItemRect(results->item(0)).size());
  QTest::keyClick(search, Qt::Key_Return);
  ASSERT_EQ(shownPage(), annPage);
  QWidget* back = element("record-back");
  const QRect button(back->mapToGlobal(QPoint(0, 0)), back->size());
  // The middle of the overlap lies on both widgets. If they did not overlap, the second click
  // could not reach the button and the test would prove nothing, hence the check that follows.
  const QPoint onBoth = row.intersected(button).center();
  ASSERT_FALSE(row.intersected(button).isEmpty());
  // Return to the start, so that the clicks below meet the same layout that was just measured.
  click("record-back");
  settle();
  ASSERT_EQ(shownPage(), "page " + shell().selection().value());

  suggest();
  // Two clicks 50 ms apart, as the window system sends them.
  int at = 200000;
  windowClick(onBoth, at, 25);
  EXPECT_EQ(shownPage(), annPage);
  // Same point as before, where the suggestion has now given way to the back button.
  windowClick(onBoth, at, 25);
  EXPECT_EQ(shownPage(), annPage) << "the second click went to the back button";
}

TEST_F(RecordPageTest, CreateInlineFillsATextTitleAndAnswersTheNewId) {
  openShop();
  struct Case {
    const char* entity;
    const char* title;
    const char* titleKey;
    const char* shown;
  } cases[] = {
      {"customer", "Bea", "input name", "Bea"},
      // The invoice's title is its auto number: the text is not put in.
      {"invoice", "Bea", "input number", "(assigned on save)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity);
    // Collecting the answers in a list shows how often the callback ran as well as what it was
    // given.
    std::vector<std::optional<std::int64_t>> answers;
    RecordPageOptions options;
    createInline(&host(), store(), options, c.entity, c.title,
                 [&answers](std::optional<std::int64_t> id) { answers.push_back(id); });
    QDialog* shown = dialog("create-dialog");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(text(c.titleKey, shown), c.shown);
    // The title is filled in from outside, yet the dialog can be saved at once without any typing.
    EXPECT_TRUE(in(shown, "record-save")->isEnabled());
    EXPECT_EQ(in(shown, "record-back"), nullptr);
    EXPECT_EQ(in(shown, "record-delete"), nullptr);
    press("record-cancel", shown);
    settle();
    // Cancelling still answers, once and without an id, so the caller learns that no record was
    // made.
    EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
    EXPECT_EQ(dialog("create-dialog"), nullptr);
  }
  // The other way out: saving stores the record under the given title, answers once with its id
  // and closes the dialog.
  std::vector<std::optional<std::int64_t>> answers;
  createInline(&host(), store(), {}, "customer", "Cleo",
               [&answers](std::optional<std::int64_t> id) { answers.push_back(id); });
  press("record-save", dialog("create-dialog"));
  settle();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(stored("customer", *answers[0])["name"], "Cleo");
  EXPECT_EQ(dialog("create-dialog"), nullptr);
}

TEST_F(RecordPageTest, AGoneEntityAndAGoneRecord) {
  openShop();
  // No invoice has this id. The page still opens, with empty fields, a title of "#" without a
  // number, and no error.
  shell().openRecord("invoice", 99);
  EXPECT_EQ(text("input note"), "");
  EXPECT_EQ(text("record-title"), "#");
  EXPECT_TRUE(element("record-error")->isHidden());
  // An entity that the model does not know has no fields to lay out, so the page shows one
  // sentence in their place.
  shell().openRecord("nothing", std::nullopt);
  EXPECT_EQ(text("record-gone"), "This entity is gone");
}

}  // namespace
}  // namespace corvanta
