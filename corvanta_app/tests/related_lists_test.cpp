// The related lists of a record page read through the store's reader from
// their first drawing on: the page shows the chips and a quiet "…" at once,
// never counting the related records on the GUI thread, then the rows; an
// answer replaced by a newer drawing is never shown; the table that comes
// later takes its place in the focus chain right after the chips.

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <string>
#include <vector>

#include "corvanta_app/related_lists.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/testing/app_internals.h"
#include "corvanta_core/testing/statement_trace.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class RelatedListsTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  // Ann, with `count` invoices through the customer link.
  std::int64_t annWithInvoices(int count) {
    const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
    for (int i = 0; i < count; ++i) {
      records().save("invoice", Json{{"reference", "R-" + std::to_string(i)}, {"customer", ann}});
    }
    return ann;
  }
  RelatedLists* lists() { return element<RelatedLists>("related-lists"); }
  RecordReader& reader() { return *store().startedReader(); }
  // Tells in one string what the list area holds, such as "table of 3" or a label's text. The
  // table is looked for first, so a label left beside it would go unnoticed here; tests that care
  // check the label themselves.
  std::string shown() {
    if (auto* table = element<QTableView>("related-table")) {
      return "table of " + std::to_string(table->model()->rowCount());
    }
    for (const char* key : {"related-waiting", "related-none", "related-error"}) {
      if (auto* label = element<QLabel>(key)) return label->text().toStdString();
    }
    return "<nothing>";
  }
};

TEST_F(RelatedListsTest, TheFirstDrawingShowsTheChipsAndWaitsThenTheRowsComeFromTheReader) {
  openShop();
  const std::int64_t ann = annWithInvoices(3);
  // Lets the work started by the saves finish first, so that the trace below sees only what
  // opening the record causes.
  settle();
  std::vector<std::string> onGuiThread;
  {
    // The trace watches the connection the app itself uses and ends with this block, so it covers
    // the opening of the page and nothing after it.
    const testing::StatementTrace trace(internals::appDatabase(store().app()).handle());
    shell().openRecord("customer", ann);
    onGuiThread = trace.naming("invoice");
  }
  EXPECT_EQ(onGuiThread, std::vector<std::string>{}) << "the invoices were read on the GUI thread";
  EXPECT_EQ(element<QPushButton>("related invoice.customer")->text(), "Invoices");
  EXPECT_TRUE(element<QPushButton>("related invoice.customer")->isChecked());
  // No events have been processed since the page opened, so the reader's answer cannot have been
  // taken yet.
  EXPECT_EQ(shown(), "…");
  EXPECT_EQ(element("related-waiting")->property("role").toString(), "muted");
  EXPECT_TRUE(lists()->reloading());
  EXPECT_EQ(lists()->answers(), 0);

  settle();
  EXPECT_FALSE(lists()->reloading());
  EXPECT_EQ(lists()->answers(), 1);
  EXPECT_EQ(shown(), "table of 3");
  EXPECT_EQ(element("related-waiting"), nullptr);
}

TEST_F(RelatedListsTest, EveryChipShowsTheNumberOfItsRecordsAndFollowsWrites) {
  openShop();
  const std::int64_t ann = annWithInvoices(3);
  settle();
  shell().openRecord("customer", ann);
  settle();
  // The labels are compared as one list, so the order of the chips counts as well as their
  // numbers, and a chip with no records must still show 0.
  std::vector<std::string> counts;
  for (QLabel* label : host().findChildren<QLabel*>()) {
    if (label->objectName().startsWith("related-count ") && label->isVisible()) {
      counts.push_back(label->objectName().toStdString() + " " + label->text().toStdString());
    }
  }
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "related-count invoice.customer 3", "related-count invoice.bill_to 0",
                        "related-count thing.owner 0", "related-count thing.fans 0"}));
  records().save("invoice", Json{{"reference", "R-9"}, {"customer", ann}});
  // The record is saved directly rather than through the page, so the test announces the change
  // itself; the count then goes from 3 to 4.
  store().changed();
  settle();
  EXPECT_EQ(element<QLabel>("related-count invoice.customer")->text(), "4");
}

TEST_F(RelatedListsTest, AnotherChipWaitsAgainAndAStaleAnswerIsNeverShown) {
  openShop();
  const std::int64_t ann = annWithInvoices(2);
  shell().openRecord("customer", ann);
  // The first answer is handed over and waits in the GUI thread's queue
  // while the person chooses another chip.
  reader().waitIdle();
  click("related invoice.bill_to");
  EXPECT_EQ(shown(), "…");
  settle();
  // Two lists were asked for, but only the bill_to answer counts; the customer answer was already
  // queued when the click made it out of date.
  EXPECT_EQ(lists()->answers(), 1) << "the customer list's answer was taken";
  EXPECT_EQ(shown(), "No invoices yet");
  EXPECT_TRUE(element<QPushButton>("related invoice.bill_to")->isChecked());

  // A reload replaced by a drawing: only the drawing's answer shows.
  click("related invoice.customer");
  settle();
  ASSERT_EQ(shown(), "table of 2");
  // Answers add up over the life of the list, so the next check compares with the number reached
  // here.
  const std::int64_t answers = lists()->answers();
  records().save("invoice", Json{{"reference", "R-9"}, {"customer", ann}});
  store().changed();
  // The reload's answer is now finished but not yet taken, which is the moment at which the click
  // must replace it.
  reader().waitIdle();
  click("related invoice.bill_to");
  settle();
  // One more, not two: the reload's answer is dropped without being counted.
  EXPECT_EQ(lists()->answers(), answers + 1);
  EXPECT_EQ(shown(), "No invoices yet");
}

TEST_F(RelatedListsTest, TheTableThatComesLaterFollowsTheChipsInTheTabOrder) {
  openShop();
  const std::int64_t ann = annWithInvoices(1);
  shell().openRecord("customer", ann);
  host().show();
  // Keyboard focus is only given within the active window, so the window is shown and activated
  // before any key is sent.
  QApplication::setActiveWindow(&host());
  settle();
  auto* table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  // This is the last of the chips, so the next Tab has to leave them.
  QWidget* chip = element("related thing.fans");
  ASSERT_NE(chip, nullptr);
  chip->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), chip);
  QTest::keyClick(chip, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), table);
  // The table must let Tab through: one that used the key to move between its cells would keep the
  // focus here.
  QTest::keyClick(table, Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "note-field");
}

TEST_F(RelatedListsTest, AListThatCannotBeReadSaysSoInPlaceOfTheWait) {
  openShop();
  const std::int64_t ann = annWithInvoices(1);
  // The table is renamed after the invoice is saved and before the page opens, so the very first
  // read of the list fails.
  internals::appDatabase(store().app()).exec("ALTER TABLE invoice RENAME TO invoice_gone");
  shell().openRecord("customer", ann);
  // A read that will fail still begins with the wait, since the failure is only known once the
  // reader answers.
  EXPECT_EQ(shown(), "…");
  settle();
  // The message carries the database's own error and the statement, which shows that counting the
  // records is the step that failed.
  EXPECT_EQ(shown(),
            "Cannot be shown: no such table: invoice in: SELECT count(*) FROM \"invoice\" t "
            "WHERE t.\"customer_id\" = ?");
  EXPECT_EQ(element("related-error")->property("role").toString(), "error");
}

}  // namespace
}  // namespace corvanta
