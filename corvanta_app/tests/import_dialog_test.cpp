// The spreadsheet import dialog, offscreen, on files the tests write: the
// two forms (a new entity, into an existing one) and the switches between
// them, the choices that preview again, the import as one undoable turn,
// and what keeps the dialog open.

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <fstream>
#include <future>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ImportDialogTest : public testing::DataScreenTest {
 protected:
  QAbstractButton* button(const std::string& key) {
    return host().findChild<QAbstractButton*>(QString::fromStdString(key));
  }
  bool shown(const std::string& key) {
    QWidget* found = element(key);
    return found != nullptr && found->isVisible();
  }
  // Holds the store's reader, as a slow disk would, behind a read that
  // waits until the promise answered is kept (or dropped).
  std::promise<void> holdReader() {
    std::promise<void> opened;
    RecordReader& reader = *store().reader();
    reader.post(reader.newSlot(),
                [gate = opened.get_future().share()](RecordReads) -> RecordReader::HandOver {
                  gate.wait();
                  return {};
                });
    return opened;
  }
};

TEST_F(ImportDialogTest, AFileNamedAfterAnEntityOpensIntoItAndTypingSwitchesBetweenTheForms) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  startImport(writeFile("Customers.csv", "Name,note\nAnn,back again\nBob,new\n"));
  EXPECT_EQ(_platform.asked.back(), "file: Spreadsheet (CSV) [csv tsv txt]");
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->windowTitle(), "Import Customers.csv");
  EXPECT_EQ(text("import-name"), "customer");
  EXPECT_EQ(text("import-name-label"), "Into");
  EXPECT_EQ(text("import-name-hint"), "Customers exists: the rows are added to it");
  EXPECT_FALSE(shown("import-kind"));
  EXPECT_EQ(text("import-summary"), "2 rows: 1 added, 1 updated");
  EXPECT_EQ(text("import-key"), "Rows are matched to the customers already there by Name.");
  EXPECT_EQ(rowsOf("import-columns"), (std::vector<std::string>{
                                          "Name → name · text · matches by title",
                                          "note → note · text",
                                      }));
  EXPECT_EQ(text("import-footer"), "The import can be undone from History.");
  EXPECT_EQ(element("import-add-fields"), nullptr);
  EXPECT_TRUE(button("import-go")->isEnabled());

  // A new name plans a new entity from the typed text, made singular.
  typeInto("import-name", "Suppliers");
  EXPECT_EQ(text("import-name-label"), "As a new kind of record called");
  EXPECT_EQ(text("import-name-hint"), "or the name of one the app has, to add to it");
  EXPECT_TRUE(shown("import-kind"));
  EXPECT_TRUE(button("kind master")->isChecked());
  EXPECT_EQ(text("import-summary"), "2 rows; each column becomes a field:");
  EXPECT_EQ(rowsOf("import-columns"), (std::vector<std::string>{
                                          "Name → name · text · title",
                                          "note → note · text",
                                      }));
  EXPECT_EQ(text("import-footer"),
            "Types and the rest can be changed afterwards, and the import undone from History.");
  auto* import = static_cast<ImportDialog*>(dialog("import-dialog"));
  ASSERT_TRUE(import->plan().has_value());
  EXPECT_EQ(import->plan()->entity, "supplier");
  EXPECT_FALSE(import->rowsPreview().has_value());

  // A blank name falls back to the file's name.
  typeInto("import-name", "");
  EXPECT_EQ(text("import-name-label"), "Into");
  typeInto("import-name", "visits");
  EXPECT_EQ(text("import-name-hint"), "Visits exists: the rows are added to it");
  typeInto("import-name", "Vendor");
  EXPECT_EQ(text("import-name-label"), "As a new kind of record called");
}

// Matching every row of a long file takes long: a keystroke whose name
// still names the entity keeps the preview as it is drawn.
TEST_F(ImportDialogTest, TypingThatKeepsTheEntityKeepsItsPreview) {
  openShop();
  startImport(writeFile("Customers.csv", "Name,note\nAnn,back again\nBob,new\n"));
  QWidget* summary = element("import-summary");
  ASSERT_NE(summary, nullptr);
  auto* name = element<QLineEdit>("import-name");
  ASSERT_NE(name, nullptr);
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClick(name, Qt::Key_S);
  EXPECT_EQ(text("import-name"), "customers");
  QTest::keyClick(name, Qt::Key_Backspace);
  EXPECT_EQ(element("import-summary"), summary);
  EXPECT_EQ(text("import-summary"), "2 rows: 2 added");
  // A name of another entity previews again.
  typeInto("import-name", "visits");
  EXPECT_EQ(text("import-name-hint"), "Visits exists: the rows are added to it");
}

TEST_F(ImportDialogTest, KindAndModeChoicesPreviewAgain) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  startImport(writeFile("payments.csv",
                        "paid on,amount,state\n2026-05-01,12.50,open\n"
                        "2026-05-02,3.00,done\n"));
  EXPECT_EQ(text("import-name"), "payment");
  EXPECT_EQ(rowsOf("import-columns")[0], "paid on → paid_on · date · title");
  click("kind log");
  settle();
  EXPECT_TRUE(button("kind log")->isChecked());
  EXPECT_FALSE(button("kind master")->isChecked());
  EXPECT_EQ(rowsOf("import-columns")[0], "paid on → paid_on · date · its date · title");
  EXPECT_EQ(button("kind log")->toolTip(), "Dated entries: payments, visits");
  EXPECT_EQ(button("kind document")->toolTip(), "Numbered and dated: orders, jobs");
  EXPECT_EQ(button("kind master")->toolTip(), "Lasting things: customers, products");
  click("import-cancel");
  settle();
  EXPECT_EQ(dialog("import-dialog"), nullptr);

  startImport(writeFile("customers.csv", "name\nAnn\nBob\n"));
  EXPECT_EQ(text("import-summary"), "2 rows: 1 added, 1 updated");
  ASSERT_NE(element("import-matched"), nullptr);
  EXPECT_TRUE(button("mode update")->isChecked());
  EXPECT_EQ(button("mode skip")->toolTip(), "Leave them as they are");
  click("mode skip");
  EXPECT_EQ(text("import-summary"), "2 rows: 1 added, 1 already there");
  EXPECT_TRUE(button("mode skip")->isChecked());
  click("mode add");
  EXPECT_EQ(text("import-summary"), "2 rows: 2 added");
}

TEST_F(ImportDialogTest, AddFieldsTurnsItselfOnWhenNoColumnNamesAField) {
  openShop();
  startImport(writeFile("visits.csv", "colour,size\nred,L\n"));
  auto* box = host().findChild<QCheckBox*>("import-add-fields");
  ASSERT_NE(box, nullptr) << text("import-error");
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(box->text(), "Adding fields for the columns visit lacked");
  EXPECT_EQ(rowsOf("import-columns"), (std::vector<std::string>{
                                          "colour → colour · text · new field",
                                          "size → size · text · new field",
                                      }));
  click("import-cancel");
  settle();

  startImport(writeFile("customers.csv", "name,colour\nAnn,red\n"));
  box = host().findChild<QCheckBox*>("import-add-fields");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(box->text(), "Add fields for colour");
  EXPECT_EQ(rowsOf("import-columns")[1], "colour  not imported: no such field");
  box->click();
  settle();
  box = host().findChild<QCheckBox*>("import-add-fields");
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(box->text(), "Adding fields for the columns customer lacked");
  EXPECT_EQ(rowsOf("import-columns")[1], "colour → colour · text · new field");
}

TEST_F(ImportDialogTest, PreviewFailuresShowInPlaceAndLeaveImportDisabled) {
  openShop();
  struct Case {
    const char* file;
    const char* text;
    const char* shown;
  } cases[] = {
      {"customers.csv", "name,note\n", "the file has a header and no rows"},
      {"vendors.csv", "", "the file is empty"},
      {"2024.csv", "a\n1\n", "\"2024\" cannot be used as a name"},
      {"invoice_items.csv", "qty\n1\n",
       "invoice_item rows belong to a invoice; import into invoice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    startImport(writeFile(c.file, c.text));
    ASSERT_NE(dialog("import-dialog"), nullptr);
    EXPECT_EQ(text("import-error"), c.shown);
    EXPECT_EQ(element("import-summary"), nullptr);
    EXPECT_FALSE(button("import-go")->isEnabled());
    click("import-go");
    EXPECT_TRUE(_pauses.empty());
    click("import-cancel");
    settle();
  }
}

// Rows refused under the mode still go into the entity the name names: the
// dialog never offers to make a new kind of record of that name.
TEST_F(ImportDialogTest, RowsRefusedByTheirTitlesKeepTheDialogInTheEntity) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  store().records().save("customer", Json{{"name", "Ann"}});
  startImport(writeFile("customers.csv", "name,note\nAnn,first\nann,second\n"));
  ASSERT_NE(dialog("import-dialog"), nullptr);
  EXPECT_EQ(text("import-error")
                .rfind("no row could be imported; row 2: the name Ann is shared by "
                       "2 customers",
                       0),
            0u)
      << text("import-error");
  EXPECT_EQ(text("import-name-label"), "Into");
  EXPECT_EQ(text("import-name-hint"), "Customers exists");
  EXPECT_FALSE(shown("import-kind"));
  EXPECT_FALSE(button("import-go")->isEnabled());
  // A line entity's name names it too.
  typeInto("import-name", "invoice_item");
  EXPECT_EQ(text("import-error"), "invoice_item rows belong to a invoice; import into invoice");
  EXPECT_EQ(text("import-name-label"), "Into");
  typeInto("import-name", "Vendor");
  EXPECT_EQ(text("import-name-label"), "As a new kind of record called");
}

TEST_F(ImportDialogTest, ImportingANewEntityIsOneUndoableTurnAndTheShellShowsIt) {
  openShop();
  std::optional<std::string> chosen;
  startImport(writeFile("suppliers.csv", "name,city\nAnn,Oslo\nBob,Rome\n"));
  click("import-go");
  // Busy until the pause has passed: both buttons off, "Importing…".
  EXPECT_EQ(text("import-go"), "Importing…");
  EXPECT_FALSE(button("import-go")->isEnabled());
  EXPECT_FALSE(button("import-cancel")->isEnabled());
  dialog("import-dialog")->reject();
  EXPECT_NE(dialog("import-dialog"), nullptr) << "a running import cannot be dismissed";
  EXPECT_EQ(store().model().entity("supplier"), nullptr);
  runPauses();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(shell().selection(), "supplier");
  EXPECT_TRUE(
      shell().message().starts_with("imported 2 suppliers from suppliers.csv: supplier [master]"))
      << shell().message();
  EXPECT_EQ(store().records().list("supplier").size(), 2u);
  const std::vector<Turn> turns = store().app().turns();
  EXPECT_EQ(turns.back().prompt, "import suppliers.csv");
  EXPECT_EQ(store().app().whyNotUndo(turns.back().id), std::nullopt);
  // Cancelling the chooser shows nothing.
  _platform.queue(std::nullopt);
  click("nav-import");
  EXPECT_EQ(dialog("import-dialog"), nullptr);
}

// A column named like an entity whose values name none of its records is
// planned by its values, and imported as planned; the other entity keeps
// its fields.
TEST_F(ImportDialogTest, AColumnNamedLikeAnEntityIsImportedAsThePlanShowsIt) {
  openShop();
  const base::Json invoiceFields = store().model().entity("invoice")->toJson()["fields"];
  startImport(writeFile("members.csv", "name,invoices\nAnn,3\nBob,12\n"));
  EXPECT_EQ(rowsOf("import-columns"), (std::vector<std::string>{
                                          "name → name · text · title",
                                          "invoices → invoices · integer",
                                      }));
  click("import-go");
  runPauses();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(shell().message(),
            "imported 2 members from members.csv: member [master] name*, invoices:integer");
  EXPECT_EQ(store().model().entity("invoice")->toJson()["fields"], invoiceFields);
}

TEST_F(ImportDialogTest, TheSearchsSuggestionsCloseWhenTheDialogOpens) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  auto* search = element<QLineEdit>("global-search");
  search->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(search, "Ann");
  settle();
  ASSERT_TRUE(shown("global-search-results"));
  startImport(writeFile("suppliers.csv", "name\nZed\n"));
  ASSERT_NE(dialog("import-dialog"), nullptr);
  EXPECT_FALSE(shown("global-search-results"));
  EXPECT_EQ(text("global-search"), "Ann") << "the text typed stays";
}

TEST_F(ImportDialogTest, ImportingIntoAnEntitySendsTheModeAndAddFields) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}, {"note", "old"}});
  startImport(writeFile("customers.csv", "name,note,colour\nAnn,new,red\nBob,,blue\n"));
  click("mode skip");
  host().findChild<QCheckBox*>("import-add-fields")->click();
  settle();
  click("import-go");
  runPauses();
  EXPECT_EQ(shell().selection(), "customer");
  EXPECT_EQ(shell().message(), "imported customers.csv into customer: 1 added, 1 already there");
  const JournalEntry last = store().app().journal().back();
  EXPECT_EQ(last.op, "import_csv");
  EXPECT_EQ(last.args.value("existing", ""), "skip");
  EXPECT_NE(store().model().entity("customer")->field("colour"), nullptr);
  EXPECT_EQ(store().records().list("customer", {.search = "Ann"}).at(0).values["note"], "old");
}

TEST_F(ImportDialogTest, ABusyDatabaseOrARefusalKeepsTheDialogOpenWithTheTextWithoutItsCode) {
  openShop();
  startImport(writeFile("customers.csv", "name\nZed\n"));
  base::Database other((folder() / "app.db").string());
  other.exec("BEGIN IMMEDIATE");
  internals::appDatabase(store().app()).setBusyTimeout(std::chrono::milliseconds(20));
  click("import-go");
  runPauses();
  ASSERT_NE(dialog("import-dialog"), nullptr);
  EXPECT_EQ(text("import-error"), "the app is busy: database is locked");
  EXPECT_TRUE(button("import-go")->isEnabled());
  EXPECT_EQ(text("import-go"), "Import");
  other.exec("ROLLBACK");

  // Meanwhile the entity gained a required field the file lacks.
  ASSERT_FALSE(store()
                   .app()
                   .applyAll({{"set_field", Json{{"entity", "customer"},
                                                 {"name", "code"},
                                                 {"type", "text"},
                                                 {"required", true}}}})
                   .failedAt);
  click("import-go");
  runPauses();
  ASSERT_NE(dialog("import-dialog"), nullptr);
  EXPECT_EQ(text("import-error").substr(0, 25), "no row could be imported;");
  EXPECT_TRUE(button("import-go")->isEnabled());
  EXPECT_EQ(store().records().list("customer").size(), 0u);

  // The dialog let the file's cells go while the import ran and has them
  // again for the next preview.
  typeInto("import-name", "Suppliers");
  EXPECT_EQ(text("import-summary"), "1 row; each column becomes a field:");
}

// The rows preview counts every mode in one pass: a click on a mode shows
// its figures without reading anything again.
TEST_F(ImportDialogTest, AModeClickShowsItsFiguresWithoutReading) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  startImport(writeFile("customers.csv", "name\nAnn\nBob\nAnn\n"));
  EXPECT_EQ(text("import-summary"), "3 rows: 1 added, 1 updated, 1 left out");
  const RecordReader::Counts before = store().startedReader()->counts();
  struct Case {
    const char* mode;
    const char* summary;
    const char* matched;
  } cases[] = {
      {"mode skip", "3 rows: 1 added, 2 already there", "2 already there:"},
      {"mode add", "3 rows: 3 added", "2 already there:"},
      {"mode update", "3 rows: 1 added, 1 updated, 1 left out", "2 already there:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    click(c.mode);
    EXPECT_EQ(text("import-summary"), c.summary);
    EXPECT_TRUE(button(c.mode)->isChecked());
    EXPECT_FALSE(static_cast<ImportDialog*>(dialog("import-dialog"))->working());
  }
  settle();
  EXPECT_EQ(store().startedReader()->counts().posted, before.posted) << "a mode click read again";
}

// While a preview is worked out the dialog stays live and says so; typing
// another name replaces the running preview, whose answer is never shown,
// even when it has come already and waits to be taken.
TEST_F(ImportDialogTest, TypingReplacesARunningPreviewThatIsNeverShown) {
  openShop();
  store().records().save("customer", Json{{"name", "Ann"}});
  startImport(writeFile("customers.csv", "name,note\nAnn,back\nBob,new\n"));
  auto* import = static_cast<ImportDialog*>(dialog("import-dialog"));
  auto* name = element<QLineEdit>("import-name");
  ASSERT_NE(name, nullptr);
  RecordReader& reader = *store().startedReader();
  const RecordReader::Counts before = reader.counts();
  name->selectAll();
  QTest::keyClicks(name, "visits");
  EXPECT_TRUE(import->working());
  EXPECT_EQ(text("import-working"), "Looking through the rows\u2026");
  EXPECT_EQ(text("import-name-label"), "Into");
  EXPECT_FALSE(button("import-go")->isEnabled());
  // The forecast into visit answers; its answer waits on the GUI thread.
  reader.waitIdle();
  name->selectAll();
  QTest::keyClicks(name, "Suppliers");
  EXPECT_TRUE(import->working());
  EXPECT_EQ(text("import-name-label"), "As a new kind of record called");
  settle();
  EXPECT_FALSE(import->working());
  ASSERT_TRUE(import->plan().has_value());
  EXPECT_EQ(import->plan()->entity, "supplier");
  EXPECT_FALSE(import->rowsPreview().has_value());
  EXPECT_EQ(text("import-summary"), "2 rows; each column becomes a field:");
  EXPECT_EQ(element("import-working"), nullptr);
  const RecordReader::Counts after = reader.counts();
  // One preview per keystroke, less the "s" of "visits", which keeps the
  // running preview of "visit".
  EXPECT_EQ(after.posted - before.posted, 14);
  EXPECT_EQ(after.answered - before.answered + (after.dropped - before.dropped) +
                (after.stopped - before.stopped),
            14);
  EXPECT_TRUE(button("import-go")->isEnabled());
}

// The file is read and split on the store's reader: a large or slow file
// never holds the window. Here the reader is held as a slow disk would hold
// it: the dialog shows at once, says that it reads, takes the typing
// meanwhile, and previews the choices made once the cells come.
TEST_F(ImportDialogTest, TheFileIsReadOnTheReaderWhileTheDialogTakesKeys) {
  openShop();
  std::promise<void> opened = holdReader();
  const std::string path = writeFile("suppliers.csv", "name\nAnn\n");
  _platform.queue(path);
  click("nav-import");
  QCoreApplication::processEvents();
  auto* import = static_cast<ImportDialog*>(dialog("import-dialog"));
  ASSERT_NE(import, nullptr);
  EXPECT_TRUE(import->reading());
  EXPECT_EQ(text("import-working"), "Reading the file\u2026");
  EXPECT_EQ(text("import-name-label"), "As a new kind of record called");
  EXPECT_FALSE(button("import-go")->isEnabled());
  auto* name = element<QLineEdit>("import-name");
  name->selectAll();
  QTest::keyClicks(name, "customer");
  EXPECT_EQ(text("import-name-label"), "Into");
  EXPECT_EQ(text("import-working"), "Reading the file\u2026");
  // Nothing of the file was read on the GUI thread: what the reader finds
  // once the gate opens is what the preview shows.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "name\nAnn\nBob\nCy\n";
  opened.set_value();
  settle();
  EXPECT_FALSE(import->reading());
  EXPECT_EQ(text("import-summary"), "3 rows: 3 added");
  EXPECT_TRUE(button("import-go")->isEnabled());
}

// Closing the dialog while its file waits to be read drops that read; the
// file chosen next reads in a dialog of its own.
TEST_F(ImportDialogTest, ClosingTheDialogDropsTheReadOfItsFile) {
  openShop();
  RecordReader& reader = *store().reader();
  std::promise<void> opened = holdReader();
  _platform.queue(writeFile("visits.csv", "note\nhello\n"));
  click("nav-import");
  ASSERT_NE(dialog("import-dialog"), nullptr);
  const RecordReader::Counts before = reader.counts();
  QTest::keyClick(element<QLineEdit>("import-name"), Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(reader.counts().dropped, before.dropped + 1);

  _platform.queue(writeFile("suppliers.csv", "name,city\nAnn,Oslo\nBob,Rome\n"));
  click("nav-import");
  opened.set_value();
  settle();
  ASSERT_NE(dialog("import-dialog"), nullptr);
  EXPECT_EQ(dialog("import-dialog")->windowTitle(), "Import suppliers.csv");
  EXPECT_EQ(text("import-summary"), "2 rows; each column becomes a field:");
}

TEST_F(ImportDialogTest, EscapeClosesTheDialog) {
  openShop();
  startImport(writeFile("customers.csv", "name\nAnn\n"));
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  QTest::keyClick(element<QLineEdit>("import-name"), Qt::Key_Escape);
  settle();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(store().records().list("customer").size(), 0u);
}

TEST(ImportTypeLabels, NameEachPlannedTypeInWords) {
  struct Case {
    CsvColumn column;
    const char* label;
  } cases[] = {
      {{.type = FieldType::Ref, .target = "customer"}, "link to customer"},
      {{.type = FieldType::Choice, .options = std::vector<std::string>{"S", "M"}},
       "choice of S, M"},
      {{.type = FieldType::LongText}, "long text"},
      {{.type = FieldType::Boolean}, "yes/no"},
      {{.type = FieldType::Status,
        .options = std::vector<std::string>{"to_do", "in_progress", "done"}},
       "status: to do → in progress → done"},
      {{.type = FieldType::Money}, "money"},
      {{.type = FieldType::Datetime}, "datetime"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeLabel(c.column), c.label);
}

}  // namespace
}  // namespace corvanta
