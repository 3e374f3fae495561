// The import runs a slice of rows per turn of the event loop, its long
// statements on a thread of its own: the progress bar shows the rows done of
// the file's rows as the turns pass, the end comes on the GUI thread, and
// Cancel (a click or Escape) stops the import midway, leaving nothing of it.

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QProgressBar>

#include <algorithm>
#include <chrono>
#include <vector>

#include "corvanta_core/engine/corvanta_app.h"
#include "support/data_screen_fixture.h"
#include "support/event_wait.h"

namespace corvanta {
namespace {

constexpr const char* kSuppliers =
    "name,city\nAnn,Oslo\nBen,Rome\nCid,Oslo\nDot,Lima\nEli,Rome\nFay,Oslo\n";
constexpr const char* kCustomers = "name,email\nAnn,a@x.com\nBen,b@x.com\nCid,\nDot,\nEli,\nFay,\n";

class ImportDialogProgressTest : public testing::DataScreenTest {
 protected:
  void SetUp() override {
    testing::DataScreenTest::SetUp();
    // Two rows a turn; the held pause as the other dialog tests hold it.
    ImportDialogOptions options = heldImport();
    options.job.sliceRows = 2;
    options.job.chunkRows = 1;
    _pages = withImportDialog(_pages, _platform, options);
  }

  // Clicks Import and lets the pause pass: the first slice runs.
  void startRows(const std::string& file, const char* text) {
    startImport(writeFile(file, text));
    click("import-go");
    std::vector<std::function<void()>> pauses = std::move(_pauses);
    _pauses.clear();
    for (std::function<void()>& then : pauses) then();
  }
  QProgressBar* bar() { return element<QProgressBar>("import-progress"); }
  // One turn of the event loop.
  static void turn() { QCoreApplication::processEvents(); }
  std::size_t turns() { return store().app().turns().size(); }
};

TEST_F(ImportDialogProgressTest, TheBarAdvancesOverTurnsOfTheLoopUntilTheImportEnds) {
  openShop();
  startRows("suppliers.csv", kSuppliers);
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  QThread* ended = nullptr;
  QObject::connect(open, &QDialog::finished, [&ended](int) { ended = QThread::currentThread(); });
  std::vector<int> seen;
  for (int i = 0; i < 20 && dialog("import-dialog") != nullptr; ++i) {
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->maximum(), 6);
    EXPECT_EQ(bar()->text(), QString::number(bar()->value()) + " of 6 rows");
    EXPECT_EQ(text("import-go"), "Importing…");
    EXPECT_TRUE(element<QAbstractButton>("import-cancel")->isEnabled());
    // Nothing is seen of the import before it commits.
    EXPECT_EQ(store().model().entity("supplier"), nullptr);
    seen.push_back(bar()->value());
    // The next turn; after the last row, the events the job's thread sends
    // when its statements (the rows' closing, the commit) have ended.
    const int shown = bar()->value();
    ASSERT_TRUE(testing::waitFor(
        _loop, [&] { return dialog("import-dialog") == nullptr || bar()->value() != shown; }));
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(ended, qApp->thread());
  EXPECT_EQ(shell().selection(), "supplier");
  EXPECT_TRUE(
      shell().message().starts_with("imported 6 suppliers from suppliers.csv: supplier [master]"))
      << shell().message();
  EXPECT_EQ(store().records().list("supplier").size(), 6u);
  EXPECT_EQ(store().app().whyNotUndo(store().app().turns().back().id), std::nullopt);
}

// Before the first row of an import into records already there, the bar
// tells how far the records are read and the rows matched to them, a step
// at a time; then the rows saved.
class MatchingProgressTest : public ImportDialogProgressTest {
 protected:
  void SetUp() override {
    testing::DataScreenTest::SetUp();
    // One record read or row counted a step.
    ImportDialogOptions options = heldImport();
    options.job.sliceTime = std::chrono::milliseconds(0);
    options.job.chunkRecords = 1;
    _pages = withImportDialog(_pages, _platform, options);
  }
};

TEST_F(MatchingProgressTest, TheBarTellsTheMatchingThenTheRows) {
  openShop();
  startRows("customers.csv", kCustomers);
  std::vector<QString> seen;
  for (int i = 0; i < 40 && dialog("import-dialog") != nullptr; ++i) {
    if (seen.empty() || seen.back() != bar()->text()) seen.push_back(bar()->text());
    const QString shown = bar()->text();
    const int value = bar()->value();
    ASSERT_TRUE(testing::waitFor(_loop, [&] {
      return dialog("import-dialog") == nullptr || bar()->text() != shown ||
             bar()->value() != value;
    }));
  }
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen.front().startsWith("Matching the rows to the records there: "))
      << seen.front().toStdString();
  EXPECT_EQ(seen.back(), "6 of 6 rows");
  // The matching comes first, and only first.
  const auto rows = std::find_if(seen.begin(), seen.end(),
                                 [](const QString& text) { return text.endsWith(" rows"); });
  EXPECT_TRUE(std::all_of(seen.begin(), rows, [](const QString& text) {
    return text.startsWith("Matching the rows to the records there: ");
  }));
  EXPECT_TRUE(std::all_of(rows, seen.end(),
                          [](const QString& text) { return text.endsWith(" of 6 rows"); }));
  EXPECT_TRUE(shell().message().starts_with("imported customers.csv into customer: "))
      << shell().message();
}

struct CancelCase {
  const char* label;
  const char* file;
  const char* text;
  bool escape;
};

class CancelCases : public ImportDialogProgressTest,
                    public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelCases, CancelMidwayLeavesNothingAndClosesTheDialog) {
  const CancelCase& c = GetParam();
  openShop();
  const std::size_t entities = store().model().entities.size();
  const std::size_t turnsBefore = turns();
  const std::size_t customers = store().records().list("customer").size();
  startRows(c.file, c.text);
  turn();
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(bar()->value(), 4);
  int result = -1;
  QObject::connect(open, &QDialog::finished, [&result](int code) { result = code; });
  if (c.escape) {
    QTest::keyClick(open->focusWidget() != nullptr ? open->focusWidget() : open, Qt::Key_Escape);
  } else {
    click("import-cancel");
  }
  settle();
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(store().model().entities.size(), entities);
  EXPECT_EQ(turns(), turnsBefore);
  EXPECT_EQ(store().records().list("customer").size(), customers);
  EXPECT_EQ(store().model().entity("supplier"), nullptr);
  // The app takes the next import.
  startImport(writeFile("members.csv", "name\nZed\n"));
  click("import-go");
  runPauses();
  EXPECT_EQ(shell().selection(), "member");
  EXPECT_EQ(turns(), turnsBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Import, CancelCases,
    ::testing::Values(CancelCase{"click_new_entity", "suppliers.csv", kSuppliers, false},
                      CancelCase{"escape_into_customers", "customers.csv", kCustomers, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvanta
