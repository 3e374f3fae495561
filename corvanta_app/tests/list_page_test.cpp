/*
 * Drives the list page through the shell and also tests its table model and column rules on their
 * own. The page tests fill a shop with invoices, select a section and read the widgets back by
 * object name, while the model tests feed ListTableModel from a source that logs what it is asked.
 * Both rest on the same two steps: asking for a line starts the read it lacks, and the line can be
 * read once events have run, through settle() or processEvents(). Rows written straight to the
 * database must be announced with store().changed(). Amounts are held in hundredths, so 1250 shows
 * as 12.50.
 */
#include "corvanta_app/list_page.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "corvanta_core/testing/app_internals.h"
#include "list_board.h"
#include "list_table.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using detail::ListTableModel;

class ListPageTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  QTableView* table() { return element<QTableView>("list-table"); }
  // The cast holds only while the view uses a ListTableModel directly; a proxy model in between
  // would break it. The table must exist, so call this after the page has settled.
  ListTableModel& model() { return *static_cast<ListTableModel*>(table()->model()); }
  std::vector<std::string> headings() {
    std::vector<std::string> out;
    for (int c = 0; c < model().columnCount(); ++c) {
      out.push_back(
          model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    }
    return out;
  }
  // The texts of one table line, cell by cell, once the windows and totals
  // that the line asks for have come.
  std::vector<std::string> line(int row) {
    // This pass throws its texts away: calling data() is what makes the model ask for a missing
    // window or total. Without it settle() might have nothing to wait for.
    for (int c = 0; c < model().columnCount(); ++c) model().index(row, c).data();
    settle();
    std::vector<std::string> out;
    for (int c = 0; c < model().columnCount(); ++c) {
      out.push_back(model().index(row, c).data().toString().toStdString());
    }
    return out;
  }
  // The record of a record line, once its window has come.
  const RowData* recordAt(int row) {
    // A null answer also starts the read, which is why the same call can succeed after settle().
    // It stays null for a line that holds no record, such as a group heading.
    if (const RowData* kept = model().record(row)) return kept;
    settle();
    return model().record(row);
  }
  void clickLine(int row) {
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the table. The line must be scrolled into view for the click to land on it.
    const QRect cell = table()->visualRect(model().index(row, 0));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
    settle();
  }
  // Two invoices of Acme and one without a customer or state.
  void addInvoices() {
    // The customer comes first because the invoices refer to it by id. The two amounts add up to
    // 19.75; the third invoice has none and so adds nothing.
    _acme = add("customer", {{"name", "Acme"}, {"city", "Oslo"}});
    _first = add("invoice", {{"note", "first"},
                             {"customer", _acme},
                             {"amount", "12.50"},
                             {"due", "2026-05-01"},
                             {"status", "draft"}});
    _second = add("invoice", {{"note", "second"},
                              {"customer", _acme},
                              {"amount", "7.25"},
                              {"due", "2026-05-03"},
                              {"status", "sent"}});
    _loose = add("invoice", {{"note", "loose"}});
    // A record whose state the flow does not hold.
    internals::appDatabase(store().app())
        .exec("UPDATE invoice SET status = 'lost' WHERE id = " + std::to_string(_loose));
    // The UPDATE went past the store, so the store has to be told before a page can show the new
    // state.
    store().changed();
  }
  // `count` invoices "bulk <i>" with the amount `amount` makes of i, due in
  // April, written behind the store's back; then the invoices' page shown.
  void showBulk(int count, const std::string& amount) {
    // `amount` is pasted in as an SQL expression, so it can use i: "i" gives 1, 2, 3 and so on.
    // The days run from 01 to 28. The first row of the recursion does not depend on `count`, so a
    // count of 0 would still write one invoice. No status is set.
    internals::appDatabase(store().app())
        .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO invoice (note, amount, due) SELECT 'bulk ' || i, " + amount +
              ", '2026-04-' || printf('%02d', 1 + i % 28) FROM n");
    store().changed();
    shell().select("invoice");
    settle();
  }
  std::int64_t _acme = 0, _first = 0, _second = 0, _loose = 0;
};

TEST_F(ListPageTest, TheTableListsTheRowsWithTheirMoneyTotal) {
  openShop();
  addInvoices();
  shell().select("invoice");
  settle();
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(text("list-title"), "Invoices");
  EXPECT_EQ(text("list-count"), "3");
  EXPECT_EQ(headings(), (std::vector<std::string>{"NOTE", "CUSTOMER", "AMOUNT", "DUE", "STATUS"}));
  EXPECT_EQ(model().headerData(2, Qt::Horizontal, Qt::AccessibleTextRole).toString(), "Amount");
  ASSERT_EQ(model().rowCount(), 4);
  // A state the flow does not know still shows, with a capital letter, instead of leaving the cell
  // blank.
  EXPECT_EQ(line(0), (std::vector<std::string>{"loose", "", "", "", "Lost"}));
  EXPECT_EQ(line(1),
            (std::vector<std::string>{"second", "Acme", "EUR 7.25", "2026-05-03", "Sent"}));
  EXPECT_EQ(line(3), (std::vector<std::string>{"TOTAL", "", "EUR 19.75", "", ""}));
  EXPECT_EQ(model().index(3, 0).data(Qt::AccessibleTextRole).toString(), "Total");
  // Without item flags the totals line can be neither selected nor activated like a record.
  EXPECT_EQ(model().flags(model().index(3, 2)), Qt::NoItemFlags);

  clickLine(2);
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(_first));
}

TEST_F(ListPageTest, AHeadingSortsAscendingThenReversed) {
  openShop();
  addInvoices();
  shell().select("invoice");
  settle();
  QHeaderView* header = table()->horizontalHeader();
  // Ten pixels into the section keeps the click off its border, where a header can take a press
  // for the start of a resize.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
  settle();
  EXPECT_EQ(listPage()->sortChoice(), (Sort{"amount", false}));
  EXPECT_EQ(header->sortIndicatorSection(), 2);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  // A missing amount sorts below any number, so "loose" leads when ascending and "first", with
  // 12.50, leads once reversed.
  EXPECT_EQ(line(0)[0], "loose");
  // Sorting by the field already in use flips its direction; a different field would start
  // ascending.
  listPage()->sortBy("amount");
  settle();
  EXPECT_EQ(listPage()->sortChoice(), (Sort{"amount", true}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(line(0)[0], "first");
}

// A right-aligned heading ends where its numbers end, clear of the next
// heading: both stand in from the section's edges as far as the cells' text.
TEST_F(ListPageTest, HeadingsStandInAsFarAsTheirCellsText) {
  openShop();
  addInvoices();
  shell().select("invoice");
  settle();
  QHeaderView* header = table()->horizontalHeader();
  // The option is filled by hand so that the style can be asked for the label's place without
  // painting. QRect::right() is the last pixel inside, for both rectangles alike, so the
  // differences are the true insets.
  QStyleOptionHeader option;
  option.initFrom(header);
  option.rect =
      QRect(header->sectionViewportPosition(2), 0, header->sectionSize(2), header->height());
  const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
  EXPECT_EQ(label.left() - option.rect.left(), 10);
  EXPECT_EQ(option.rect.right() - label.right(), 10);
}

TEST_F(ListPageTest, ANotificationRefillsTheTableButKeepsTheSearchField) {
  openShop();
  addInvoices();
  add("customer", {{"name", "Bolt"}});
  shell().select("customer");
  settle();
  auto* search = element<QLineEdit>("list-search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->placeholderText(), "Search customers");
  // The keystrokes of a burst are searched once, for the text they leave.
  const int builds = listPage()->bodyBuilds();
  QTest::keyClicks(search, "ac");
  EXPECT_EQ(listPage()->bodyBuilds(), builds);
  settle();
  EXPECT_EQ(listPage()->bodyBuilds(), builds + 1);
  EXPECT_EQ(text("list-count"), "1");
  QTableView* before = table();
  add("customer", {{"name", "Acorn"}});
  // The pointers are compared, not just the text: a new field holding the same text would have
  // lost the focus and the cursor in the middle of typing.
  EXPECT_EQ(element<QLineEdit>("list-search"), search);
  EXPECT_EQ(search->text(), "ac");
  EXPECT_EQ(table(), before);
  EXPECT_EQ(text("list-count"), "2");
  QTest::keyClicks(search, "zz");
  settle();
  EXPECT_EQ(text("list-empty"), "Nothing matches \"aczz\"");
  // A search of blanks filters nothing, so Acme, Bolt and Acorn are back.
  search->setText("   ");
  settle();
  EXPECT_EQ(text("list-count"), "3");
}

// The page keeps what it shows while a read is under way, says it is
// searching, and takes only the answer of the newest read.
TEST_F(ListPageTest, AReadReplacedByANewerOneIsNeverShown) {
  openShop();
  addInvoices();
  add("customer", {{"name", "Bolt"}});
  shell().select("customer");
  settle();
  auto* search = element<QLineEdit>("list-search");
  QWidget* searching = element("list-searching");
  ASSERT_NE(searching, nullptr);
  EXPECT_FALSE(searching->isVisible());
  const int builds = listPage()->bodyBuilds();
  search->setText("zz");
  // rebuild() starts the read at once instead of waiting for the keystroke batch, which puts two
  // reads under way, one after the other, before either answer is taken.
  listPage()->rebuild();
  EXPECT_TRUE(searching->isVisible());
  EXPECT_EQ(text("list-count"), "2");
  search->setText("bo");
  listPage()->rebuild();
  settle();
  EXPECT_FALSE(searching->isVisible());
  // One build for two reads: the answer for "zz" was dropped. Had it been shown, the count of
  // builds would have risen by two.
  EXPECT_EQ(listPage()->bodyBuilds(), builds + 1);
  EXPECT_EQ(text("list-count"), "1");
  EXPECT_EQ(element("list-empty"), nullptr);
  EXPECT_EQ(line(0)[0], "Bolt");
}

TEST_F(ListPageTest, EmptyListsSayWhy) {
  openShop({{"set_view", Json{{"entity", "visit"}, {"name", "recent"}}}});
  // No records are added, so each section is empty and only the reason differs. A search text
  // outranks the other reasons, even one made of blanks, and is quoted as typed.
  const struct {
    const char* section;
    const char* search;
    const char* title;
    const char* shown;
  } cases[] = {
      {"visit", "", "Visits", "No visits yet"},
      {"customer/vip", "", "Customers · Vip", "No customers in this view"},
      {"visit/recent", "", "Visits · Recent", "No visits in this view"},
      {"customer", "  ", "Customers", "Nothing matches \"  \""},
  };
  for (const auto& c : cases) {
    shell().select(c.section);
    settle();
    element<QLineEdit>("list-search")->setText(c.search);
    settle();
    EXPECT_EQ(text("list-title"), c.title);
    EXPECT_EQ(text("list-empty"), c.shown) << c.section;
  }
}

TEST_F(ListPageTest, AnEntityTheModelLacksShowsAnEmptyPage) {
  openShop();
  ListPage page(store(), "ghost", std::nullopt, [](auto) {});
  page.resize(900, 600);
  page.show();
  // isHidden() tells whether the title itself was hidden, while isVisibleTo() also notices a
  // hidden parent between it and the page. Either way of hiding the header passes.
  EXPECT_TRUE(page.findChild<QWidget*>("list-title")->isHidden() ||
              !page.findChild<QWidget*>("list-title")->isVisibleTo(&page));
  EXPECT_EQ(page.findChild<QWidget*>("list-empty"), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>("list-table"), nullptr);
}

TEST_F(ListPageTest, ABoardViewOpensOnTheBoardByState) {
  openShop({{"set_view", Json{{"entity", "invoice"}, {"name", "work"}, {"kind", "board"}}}});
  addInvoices();
  shell().select("invoice/work");
  settle();
  ASSERT_TRUE(listPage()->boardShown());
  EXPECT_TRUE(element<QAbstractButton>("list-switch-board")->isChecked());
  EXPECT_EQ(text("board-count draft"), "1");
  // A state without records still has its column, with a count of 0.
  EXPECT_EQ(text("board-count void"), "0");
  QWidget* card = element("board-card " + std::to_string(_first));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<QLabel*>("card-line")->text(), "first · Acme");
  // The board has no column for the state "lost", so this invoice has no card there; the table
  // further down still counts it among its 3.
  EXPECT_EQ(element("board-card " + std::to_string(_loose)), nullptr);
  QTest::mouseClick(card, Qt::LeftButton);
  settle();
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(_first));

  shell().select("invoice/work");
  settle();
  click("list-switch-table");
  settle();
  EXPECT_FALSE(listPage()->boardShown());
  EXPECT_EQ(text("list-count"), "3");
  shell().select("customer");
  settle();
  // The switch is hidden, not left out, so it can still be found by name on a list that offers no
  // board.
  EXPECT_TRUE(element("list-switch-board")->isHidden());
}

TEST_F(ListPageTest, GroupsShowHeadingsAndOneTotalAfterTheLast) {
  openShop({{"set_list", Json{{"entity", "invoice"}, {"group_by", "status"}}}});
  addInvoices();
  shell().select("invoice");
  settle();
  std::vector<std::string> shown;
  for (int r = 0; r < model().rowCount(); ++r) {
    const auto kind =
        ListTableModel::Line(model().index(r, 0).data(ListTableModel::kLineRole).toInt());
    // line() settles, so the heading's count below is read after the windows have come.
    const std::string first = line(r)[0];
    if (kind == ListTableModel::Line::Heading) {
      shown.push_back(
          "# " + first + " " +
          model().index(r, 0).data(ListTableModel::kCountRole).toString().toStdString());
    } else {
      shown.push_back(first);
    }
  }
  // The flow's states come first, in their own order, and a state it does not hold follows them.
  // States without records get no heading.
  EXPECT_EQ(shown, (std::vector<std::string>{"# Draft 1", "first", "# Sent 1", "second", "# Lost 1",
                                             "loose", "TOTAL"}));
  // A heading is one cell stretched over all the columns.
  EXPECT_EQ(table()->columnSpan(0, 0), model().columnCount());
}

TEST_F(ListPageTest, TheWindowedTableShowsWhatTheWholeListShows) {
  openShop({{"set_list", Json{{"entity", "invoice"}, {"group_by", "status"}}}});
  addInvoices();
  // More records than a window holds, in every state and none.
  internals::appDatabase(store().app())
      .exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 260) "
          "INSERT INTO invoice (note, amount, due, status) SELECT 'bulk ' || i, (i * 37) % 1000, "
          "'2026-04-' || printf('%02d', 1 + i % 28), "
          "CASE i % 5 WHEN 0 THEN 'draft' WHEN 1 THEN 'sent' WHEN 2 THEN 'paid' WHEN 3 THEN 'void' "
          "END FROM n");
  store().changed();
  shell().select("invoice");
  settle();
  // The notes alone give 134 matches among the 260: 19 below 100, the 100 from 100 to 199, and 15
  // from 200 on. That is more than one window of 100.
  element<QLineEdit>("list-search")->setText("1");
  settle();
  listPage()->sortBy("amount");
  // The second call reverses the first, which gives the descending sort that the expected list
  // uses below.
  listPage()->sortBy("amount");
  settle();

  // The expected lines are built from the whole list read in one go and grouped by groupRows(), so
  // they do not depend on windows at all.
  Records& records = store().records();
  const Entity invoice = records.entity("invoice");
  ListOptions options;
  options.search = "1";
  options.sort = Sort{"amount", true};
  const std::vector<RowData> rows = records.list("invoice", options);
  ASSERT_GT(rows.size(), std::size_t(ListTableModel::kWindow));
  std::vector<std::string> expected;
  double sum = 0;
  for (const RowGroup& group : records.groupRows(invoice, *invoice.field("status"), rows)) {
    expected.push_back("# " + group.label + " " + std::to_string(group.rows.size()));
    for (const RowData& row : group.rows) {
      expected.push_back(std::to_string(row.id));
      if (row["amount"].is_number()) sum += row["amount"].get<double>();
    }
  }
  // The amounts are whole hundredths, so turning the sum back into an integer loses nothing.
  expected.push_back("TOTAL " + formatValue(*invoice.field("amount"), std::int64_t(sum),
                                            records.model().currency, records.zone()));

  std::vector<std::string> shown;
  for (int r = 0; r < model().rowCount(); ++r) {
    switch (model().line(r)) {
      case ListTableModel::Line::Heading:
        shown.push_back(
            "# " + line(r)[0] + " " +
            model().index(r, 0).data(ListTableModel::kCountRole).toString().toStdString());
        break;
      case ListTableModel::Line::Record:
        shown.push_back(std::to_string(recordAt(r)->id));
        break;
      case ListTableModel::Line::Totals:
        shown.push_back(line(r)[0] + " " + line(r)[2]);
        break;
    }
  }
  EXPECT_EQ(shown, expected);
  // The count is of records; headings and the totals line are left out of it.
  EXPECT_EQ(text("list-count"), std::to_string(rows.size()));
}

// The list page's invoices and 350 more, the table scrolled to its end.
class DeepListTest : public ListPageTest {
 protected:
  void openAtTheEnd() {
    openShop();
    // 37 and 1000 share no factor, so the 350 amounts all differ and do not follow i: i = 1 gives
    // 37, i = 28 gives 36. A sort by amount therefore has exactly one right first record.
    showBulk(350, "(i * 37) % 1000");
    scrollToTheEnd();
  }
  void scrollToTheEnd() {
    table()->scrollToBottom();
    settle();
    // The last line is the totals line, so the last record is two below the row count. A failed
    // ASSERT here ends this helper, not the test that called it.
    ASSERT_NE(recordAt(model().rowCount() - 2), nullptr);
  }
  bool atTheTop() { return table()->verticalScrollBar()->value() == 0 && table()->rowAt(0) == 0; }
};

// A change of the data while the table shows its end reads the lines it
// shows with its body: the first window, off screen, is not read at all.
TEST_F(DeepListTest, AChangeOfTheDataReadsTheLinesShownWithItsBody) {
  openAtTheEnd();
  const int lastRecord = model().rowCount() - 2;
  // Each amount changes, so a window kept from before the change would show up as a wrong amount
  // below.
  internals::appDatabase(store().app()).exec("UPDATE invoice SET amount = amount + 1");
  store().changed();
  settle();
  const std::vector<RowData> rows = store().records().list("invoice");
  ASSERT_EQ(rows.size(), 350u);
  EXPECT_FALSE(atTheTop());
  // The lines at the end came with the body, with the new data.
  const RowData* last = model().record(lastRecord);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->id, rows.back().id);
  EXPECT_EQ((*last)["amount"], rows.back()["amount"]);
  EXPECT_EQ(model().record(0), nullptr);
  // 350 records make windows at 0, 100, 200 and 300, the last with 50 records. The lines on screen
  // may straddle the edge at 300, hence two windows and not one.
  EXPECT_LE(listPage()->recordsRead(), 2 * ListTableModel::kWindow);
  // Scrolled back up, the first lines come as any window does.
  EXPECT_EQ(recordAt(0)->id, rows.front().id);
}

// A sort or a search asked for while the table shows its end shows its
// first records at the top.
TEST_F(DeepListTest, ANewSortOrSearchShowsItsFirstRecordsAtTheTop) {
  openAtTheEnd();
  listPage()->sortBy("amount");
  settle();
  ListOptions options;
  options.sort = Sort{"amount", false};
  EXPECT_TRUE(atTheTop());
  EXPECT_EQ(recordAt(0)->id, store().records().list("invoice", options).front().id);

  scrollToTheEnd();
  element<QLineEdit>("list-search")->setText("bulk 3");
  settle();
  // The options still hold the sort by amount, so this also checks that a search keeps the sort
  // chosen before it.
  options.search = "bulk 3";
  EXPECT_TRUE(atTheTop());
  EXPECT_EQ(recordAt(0)->id, store().records().list("invoice", options).front().id);
}

// A search that fills its first window shows those records at once and its
// count once it is read on its own: "counting…" until then, and the lines
// past the window and the totals line after it.
TEST_F(ListPageTest, ASearchShowsItsFirstRecordsBeforeItsExactCount) {
  openShop();
  showBulk(250, "i");
  element<QLineEdit>("list-search")->setText("k");
  // As the keystroke batch does once the key has been taken.
  listPage()->rebuild();
  RecordReader& reader = *store().startedReader();
  // The body is read and its answer waits for the GUI thread; the reader
  // holds what comes next until the first records have been looked at.
  reader.waitIdle();
  // The future is shared so that the posted function can be copied. If an ASSERT leaves the test
  // early, the promise is destroyed, which also ends the wait and lets the reader go on.
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  reader.post(reader.newSlot(), [gate](RecordReads) -> RecordReader::HandOver {
    gate.wait();
    return {};
  });
  // Takes in just what has already come. Waiting for the reader to finish is not possible here, as
  // the gate holds it.
  QCoreApplication::processEvents();
  EXPECT_EQ(text("list-count"), "counting…");
  // One full window and nothing else: the totals line is missing until the count is known.
  EXPECT_EQ(model().rowCount(), ListTableModel::kWindow);
  ASSERT_NE(model().record(0), nullptr);
  ListOptions options;
  options.search = "k";
  // Read through the store's own records, not through the reader, which is still held.
  const std::vector<RowData> rows = store().records().list("invoice", options);
  EXPECT_EQ(model().record(0)->id, rows.front().id);

  opened.set_value();
  settle();
  EXPECT_EQ(text("list-count"), "250");
  ASSERT_EQ(model().rowCount(), 251);
  EXPECT_EQ(model().line(250), ListTableModel::Line::Totals);
  EXPECT_EQ(recordAt(249)->id, rows.back().id);
  // The amounts are 1 to 250 hundredths, which add up to 250 * 251 / 2 = 31375, or 313.75.
  EXPECT_EQ(
      line(250)[2],
      formatValue(*store().records().entity("invoice").field("amount"), std::int64_t(250 * 251 / 2),
                  store().records().model().currency, store().records().zone()));
}

TEST_F(ListPageTest, TheRailAndTheNewButtonFollowTheWidth) {
  openShop();
  addInvoices();
  railFor = "invoice";
  std::vector<std::optional<std::int64_t>> opened;
  // A page of its own, outside the shell, can be given exact widths.
  ListPage page(
      store(), "invoice", std::nullopt, [&](auto id) { opened.push_back(id); }, _listOptions);
  page.resize(800, 600);
  page.show();
  settle();
  auto* create = page.findChild<QPushButton*>("list-new");
  EXPECT_FALSE(page.railShown());
  EXPECT_EQ(page.tableColumns(), 4);
  EXPECT_EQ(create->text(), "New invoice");
  page.resize(820, 600);
  // The resize takes effect at once, with no settle(). Twenty more pixels bring the rail in, and
  // its room costs the table one column.
  EXPECT_TRUE(page.railShown());
  ASSERT_NE(page.findChild<QLabel*>("fake-rail"), nullptr);
  EXPECT_EQ(page.tableColumns(), 3);
  page.resize(700, 600);
  EXPECT_FALSE(page.railShown());
  EXPECT_EQ(create->text(), "");
  EXPECT_EQ(create->toolTip(), "New invoice");
  QTest::mouseClick(create, Qt::LeftButton);
  // The new button reports no id, which is how the callback tells a new record from an existing
  // one.
  EXPECT_EQ(opened, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST(ListColumns, FitTheBodyWidth) {
  // The cases sit at the edges: 687 gives 3 columns and 688 gives 4, widths of 0 and 200 still
  // give 3, and 5000 gives 12. The same width can give another count beside the rail.
  const struct {
    int width;
    bool rail;
    int columns;
  } cases[] = {{200, false, 3}, {0, false, 3},    {688, false, 4}, {687, false, 3},
               {519, true, 3},  {1280, false, 7}, {979, true, 7},  {5000, false, 12}};
  for (const auto& c : cases) {
    EXPECT_EQ(detail::listColumnCount(c.width, c.rail), c.columns) << c.width;
  }
}

// A source of `count` records numbered from 1 that counts what it is asked
// and answers each ask as soon as the model makes it.
struct CountingSource {
  std::int64_t count = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  int totals = 0;
  std::vector<RowData> rows(std::int64_t offset, std::int64_t limit) const {
    std::vector<RowData> made;
    // Ids follow from the offset: offset 999'900 with limit 100 gives 999'901 to 1'000'000. An
    // offset at or past `count` gives an empty window.
    for (std::int64_t id = offset + 1; id <= std::min(count, offset + limit); ++id) {
      RowData row;
      row.id = id;
      row.values = Json{{"id", id}, {"count", id}, {"amount", 5}};
      made.push_back(std::move(row));
    }
    return made;
  }
  detail::ListSource source() {
    detail::ListSource made;
    // The functions hold a pointer to this object, so they must not be called once it is gone. The
    // group of a window is ignored, which makes the ids start from 1 again in each group.
    made.windowsLater = [this](std::vector<detail::ListSource::Window> asked, std::int64_t limit,
                               std::function<void(std::vector<detail::ListSource::Rows>)> done) {
      std::vector<detail::ListSource::Rows> answer;
      for (const detail::ListSource::Window& window : asked) {
        windows.emplace_back(window.first, limit);
        answer.push_back(rows(window.first, limit));
      }
      done(std::move(answer));
    };
    made.totalsLater = [this](const std::vector<std::string>& fields,
                              std::function<void(std::vector<double>)> done) {
      ++totals;
      // Each record has an amount of 5, so the total is 5 times the count, the same for any field
      // asked for.
      done(std::vector<double>(fields.size(), 5.0 * double(count)));
    };
    return made;
  }
};

// The text of the cell once the model has asked for what it lacked (the
// asks of one paint go out together once the GUI thread's events run).
QString shownText(const ListTableModel& model, int row, int column) {
  (void)model.index(row, column).data();
  QCoreApplication::processEvents();
  return model.index(row, column).data().toString();
}

TEST(ListTotals, OnlyMoneyColumnsAfterTheFirstGetOne) {
  Field first("f1", "price", "money");
  Field count("f2", "count", "integer");
  Field computed("f3", "gross", "formula");
  // A formula counts as money by the type of its result. "price" gets no total although it is
  // money, because the first column holds the word for the totals line.
  computed.result = FieldType::Money;
  Field amount("f4", "amount", "money");
  EXPECT_EQ(detail::totalledColumns({first, count, computed, amount}),
            (std::vector<bool>{false, false, true, true}));

  CountingSource one{1};
  ListTableModel model(LocalTimeZone::system(), nullptr);
  detail::ListTableData data;
  data.columns = {count, amount};
  data.count = 1;
  data.source = one.source();
  model.reset(std::move(data));
  // A single record gets no totals line, even with a money column that could have one.
  EXPECT_EQ(model.rowCount(), 1);
  CountingSource two{2};
  detail::ListTableData noMoney;
  noMoney.columns = {amount, count};
  noMoney.count = 2;
  noMoney.source = two.source();
  model.reset(std::move(noMoney));
  // Here the one money column comes first, so there is no totals line and the source is not asked
  // for totals.
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(two.totals, 0);
}

TEST(ListWindows, TheTableReadsOnlyTheWindowsOfTheLinesAskedFor) {
  CountingSource many{1'000'000};
  ListTableModel model(LocalTimeZone::system(), nullptr);
  detail::ListTableData data;
  data.columns = {Field("f2", "count", "integer"), Field("f4", "amount", "money")};
  data.count = many.count;
  data.source = many.source();
  model.reset(std::move(data));
  // The row count comes from `count` alone, the totals line included, before any record has been
  // read.
  ASSERT_EQ(model.rowCount(), 1'000'001);
  EXPECT_TRUE(many.windows.empty());
  EXPECT_EQ(shownText(model, 0, 0), "1");
  EXPECT_EQ(shownText(model, 99, 0), "100");
  EXPECT_EQ(shownText(model, 100, 0), "101");
  EXPECT_EQ(shownText(model, 5, 0), "6");
  // The last lines and the totals line below them.
  EXPECT_EQ(shownText(model, 999'999, 0), "1000000");
  // 5 times 1'000'000 is 5'000'000 hundredths, or 50000.00. The second ask must be answered from
  // what was kept, as the count of totals shows.
  EXPECT_EQ(shownText(model, 1'000'000, 1), "50000.00");
  EXPECT_EQ(shownText(model, 1'000'000, 1), "50000.00");
  using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(many.windows, (Windows{{0, 100}, {100, 100}, {999'900, 100}}));
  EXPECT_EQ(many.totals, 1);
  EXPECT_EQ(model.recordsRead(), 300);
}

TEST(ListWindows, AFirstWindowReadAlreadyIsNotReadAgain) {
  CountingSource few{3};
  ListTableModel model(LocalTimeZone::system(), nullptr);
  detail::ListTableData data;
  data.columns = {Field("f2", "count", "integer")};
  data.count = 3;
  data.source = few.source();
  // rows() is called directly and leaves no entry in `windows`, so an entry there could only come
  // from the model.
  data.first = few.rows(0, ListTableModel::kWindow);
  model.reset(std::move(data));
  EXPECT_EQ(shownText(model, 2, 0), "3");
  EXPECT_TRUE(few.windows.empty());
  // Records handed over with the data count as read too, though the source was not asked.
  EXPECT_EQ(model.recordsRead(), 3);
}

TEST(ListWindows, GroupHeadingsComeFromTheirCountsAndTheirRecordsFromTheirWindows) {
  CountingSource few{3};
  std::vector<std::pair<std::string, std::int64_t>> asked;
  ListTableModel model(LocalTimeZone::system(), nullptr);
  detail::ListTableData data;
  data.columns = {Field("f2", "count", "integer")};
  data.count = 5;
  data.groups = {{"Draft", "draft", 3}, {"No status", nullptr, 2}};
  data.source = few.source();
  // `inner` takes a copy of the source's function before the new one replaces it. The asks are
  // logged first because the windows are moved away in the call to it.
  data.source.windowsLater = [&, inner = data.source.windowsLater](
                                 std::vector<detail::ListSource::Window> windows,
                                 std::int64_t limit,
                                 std::function<void(std::vector<detail::ListSource::Rows>)> done) {
    for (const detail::ListSource::Window& window : windows)
      asked.emplace_back(base::dumpCompact(*window.group), window.first);
    inner(std::move(windows), limit, std::move(done));
  };
  model.reset(std::move(data));
  ASSERT_EQ(model.rowCount(), 7);
  EXPECT_EQ(model.headingLines(), (std::vector<int>{0, 4}));
  EXPECT_EQ(shownText(model, 4, 0), "No status");
  EXPECT_EQ(model.index(4, 0).data(ListTableModel::kCountRole).toString(), "2");
  EXPECT_EQ(shownText(model, 3, 0), "3");
  EXPECT_EQ(shownText(model, 6, 0), "2");
  EXPECT_EQ(model.line(0), ListTableModel::Line::Heading);
  EXPECT_EQ(model.record(4), nullptr);
  // One ask for each group, and a group without a value is asked for as null. The heading lines
  // needed no read.
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, std::int64_t>>{{"\"draft\"", 0}, {"null", 0}}));
}

}  // namespace
}  // namespace corvanta
