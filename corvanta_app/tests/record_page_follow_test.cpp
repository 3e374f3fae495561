// A shown record page follows writes made elsewhere (an automation, the
// agent, another window) in place: the widgets on show stay, and so do the
// focus, the caret, the scroll position and what the person typed; only
// what changed is shown anew. The related lists read again off the GUI
// thread. Another model builds the page anew.

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <map>

#include "corvanta_app/field_controls.h"
#include "corvanta_app/related_lists.h"
#include "corvanta_app/status_stepper.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// The tests compare widget addresses from before and after a write, since equal text alone would
// not tell a kept widget from one made again.
class RecordPageFollowTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  // The page's widgets that must outlive a write made elsewhere, by key.
  std::map<std::string, QWidget*> kept() {
    // Keys that the page at hand lacks are left out, because an invoice and a customer show
    // different fields. Comparing two of these maps finds a widget that was replaced as well as
    // one that vanished.
    std::map<std::string, QWidget*> widgets;
    for (const char* key :
         {"input note", "input name", "input reference", "record-save", "record-title",
          "record-discussion", "related-lists", "related-table", "related invoice.customer"}) {
      if (QWidget* widget = element(key)) widgets[key] = widget;
    }
    return widgets;
  }
  // The state the stepper shows as current.
  std::string currentStep() {
    for (QLabel* step : page().findChildren<QLabel*>()) {
      if (step->property("when").toString() == "current") return step->text().toStdString();
    }
    return "<none>";
  }
};

TEST_F(RecordPageFollowTest, WritesElsewhereUpdateACleanPageInPlaceKeepingFocusAndCaret) {
  openShop();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}, {"note", "first"}});
  records().save("invoice", Json{{"reference", "R-1"}, {"customer", ann}});
  shell().openRecord("customer", ann);
  settle();
  auto* note = element<QLineEdit>("input note");
  ASSERT_NE(note, nullptr);
  note->setFocus();
  // Position 3 lies inside the five letters of "first". Setting the text again would put the caret
  // at the end, at 5, and be noticed.
  note->setCursorPosition(3);
  const std::map<std::string, QWidget*> before = kept();
  // The list of keys is checked because kept() silently skips what it cannot find; two empty maps
  // would compare equal and the later check would pass for nothing.
  std::string keys;
  for (const auto& [key, widget] : before) keys += key + ";";
  ASSERT_EQ(keys,
            "input name;input note;record-discussion;record-save;record-title;related "
            "invoice.customer;related-lists;related-table;");

  // Only the name is written, so the stored note stays "first". The store's changed() then
  // announces the write to the page, and settle() lets the answers that arrive later be taken.
  records().save("customer", Json{{"name", "Anna"}}, ann);
  store().changed();
  settle();

  EXPECT_EQ(text("input name"), "Anna");
  EXPECT_EQ(text("record-title"), "Anna");
  EXPECT_EQ(text("input note"), "first");
  EXPECT_EQ(kept(), before) << "no widget of the page was made again";
  EXPECT_EQ(QApplication::focusWidget(), note);
  EXPECT_EQ(note->cursorPosition(), 3);
  // Taking over a value from outside is no edit by the person, so Save has nothing to do.
  EXPECT_FALSE(page().dirty());
  EXPECT_FALSE(element<QPushButton>("record-save")->isEnabled());
}

// The one line gives a total of 2 × 5.00 = 10.00, so the invoice may be sent. The new state
// changes the stepper and the transition buttons, while the form below must not move.
TEST_F(RecordPageFollowTest, AnotherStateRemakesTheHeaderAloneAndTheFormKeepsItsPlace) {
  openShop();
  const std::int64_t id =
      records().save("invoice", Json{{"note", "n"}, {"reference", "S-1"}}, std::nullopt,
                     Json{{"invoice_item",
                           Json::array({Json{{"item", "Nails"}, {"qty", 2}, {"price", "5.00"}}})}});
  shell().openRecord("invoice", id);
  // A window only 300 high makes the form taller than its view. The check on the scroll value
  // makes sure of that, since a position of 0 would be kept by a rebuilt page too.
  host().resize(900, 300);
  settle();
  auto* scroll = page().findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  const int scrolled = scroll->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  auto* reference = element<QLineEdit>("input reference");
  reference->setFocus();
  EXPECT_EQ(currentStep(), "Draft");
  ASSERT_NE(element("transition send"), nullptr);

  // The transition goes through the records and not through the page's button, so to the page it
  // is a write from elsewhere.
  records().transition("invoice", id, "send");
  store().changed();
  settle();

  EXPECT_EQ(currentStep(), "Sent");
  EXPECT_EQ(element("transition send"), nullptr) << "no send out of sent";
  EXPECT_EQ(element<QLineEdit>("input reference"), reference);
  EXPECT_EQ(QApplication::focusWidget(), reference);
  EXPECT_EQ(page().findChild<QScrollArea*>(), scroll);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

TEST_F(RecordPageFollowTest, WhatThePersonTypedStaysThroughWritesElsewhereAndIsSaved) {
  openShop();
  const std::int64_t id = records().save("invoice", Json{{"note", "n0"}, {"reference", "T-1"}});
  shell().openRecord("invoice", id);
  settle();
  auto* reference = element<QLineEdit>("input reference");
  reference->setFocus();
  typeInto("input reference", "T-2");
  // Three rounds show that the typed text outlasts more than the first write, and they leave the
  // store at "n3".
  for (const char* note : {"n1", "n2", "n3"}) {
    records().save("invoice", Json{{"note", note}}, id);
    store().changed();
    settle();
  }
  EXPECT_EQ(text("input reference"), "T-2");
  EXPECT_EQ(element<QLineEdit>("input reference"), reference);
  EXPECT_EQ(QApplication::focusWidget(), reference);
  // The caret is still behind the third character of "T-2".
  EXPECT_EQ(reference->cursorPosition(), 3);

  // The save has to bring in the person's reference without putting the older note back over "n3".
  // Afterwards the page is clean again and shows the stored note, still in the same editors.
  ASSERT_TRUE(page().save());
  settle();
  EXPECT_EQ(stored("invoice", id)["note"], "n3") << "the writes elsewhere are kept";
  EXPECT_EQ(stored("invoice", id)["reference"], "T-2");
  EXPECT_EQ(text("input note"), "n3");
  EXPECT_EQ(element<QLineEdit>("input reference"), reference);
}

// The checks before settle() look at the moment in between: the lists say they are reloading while
// the table still has its one old row. The answer needs the event loop, which has not run yet.
TEST_F(RecordPageFollowTest, TheRelatedListReadsTheNewRowOffTheGuiThreadIntoTheSameTable) {
  openShop();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
  records().save("invoice", Json{{"reference", "R-1"}, {"customer", ann}});
  shell().openRecord("customer", ann);
  settle();
  auto* table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 1);
  // Taken while the table has one row, so that the new row has to go into this very table and not
  // into a fresh one.
  const std::map<std::string, QWidget*> before = kept();

  records().save("invoice", Json{{"reference", "R-2"}, {"customer", ann}});
  store().changed();
  auto* lists = element<RelatedLists>("related-lists");
  EXPECT_TRUE(lists->reloading()) << "the count is read off the GUI thread";
  EXPECT_EQ(table->model()->rowCount(), 1) << "until its answer comes";
  settle();

  EXPECT_FALSE(lists->reloading());
  EXPECT_EQ(table->model()->rowCount(), 2);
  EXPECT_EQ(kept(), before);
  EXPECT_EQ(element<QTableView>("related-table"), table);
}

// The placeholder and the table stand in for each other: one invoice swaps the text for a table,
// and removing it swaps them back. Both directions are needed, since the list may have been empty
// or filled when the page opened.
TEST_F(RecordPageFollowTest, TheRelatedListTurnsFromNoneToATableAndBack) {
  openShop();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
  shell().openRecord("customer", ann);
  settle();
  EXPECT_EQ(text("related-none"), "No invoices yet");
  const std::int64_t invoice =
      records().save("invoice", Json{{"reference", "R-1"}, {"customer", ann}});
  store().changed();
  settle();
  EXPECT_EQ(element("related-none"), nullptr);
  auto* table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->rowCount(), 1);
  records().remove("invoice", invoice);
  store().changed();
  settle();
  EXPECT_EQ(element("related-table"), nullptr);
  EXPECT_EQ(text("related-none"), "No invoices yet");
}

TEST_F(RecordPageFollowTest, AnotherModelBuildsThePageAnew) {
  openShop();
  const std::int64_t id = records().save("invoice", Json{{"note", "n"}, {"reference", "M-1"}});
  shell().openRecord("invoice", id);
  settle();
  // Makes sure that the field is new, so that finding it later proves the page was built from the
  // changed model.
  ASSERT_EQ(element("field due"), nullptr);
  const BatchResult batch = store().app().applyAll(
      {{"set_field", Json{{"entity", "invoice"}, {"name", "due"}, {"type", "date"}}}}, "test");
  // A failed batch would leave the model as it was, and the missing field would then look like a
  // fault of the page.
  ASSERT_FALSE(batch.failedAt);
  store().changed();
  settle();
  EXPECT_NE(element("field due"), nullptr);
  // The rebuilt page must show the stored record again, not an empty form.
  EXPECT_EQ(text("input reference"), "M-1");
}

}  // namespace
}  // namespace corvanta
