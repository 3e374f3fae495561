// The list page from the keys: the table and the board take the focus from
// Tab, keep a current record that the keys move, and Enter opens it.

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

#include "corvanta_app/theme.h"
#include "list_board.h"
#include "list_table.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ListKeysTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  QTableView* table() { return element<QTableView>("list-table"); }
  int current() { return table()->currentIndex().row(); }
  // Three invoices: one draft, one sent, one without a state.
  void addInvoices() {
    _draft = add("invoice", {{"note", "draft one"}, {"amount", "12.50"}, {"status", "draft"}});
    _sent = add("invoice", {{"note", "sent one"}, {"amount", "7.25"}, {"status", "sent"}});
    _none = add("invoice", {{"note", "no state"}, {"amount", "1.00"}});
  }
  // Tabs from the page's search until the focus is on a widget `matches`
  // takes, at most a dozen times; that widget or null.
  template <typename Match>
  QWidget* tabUntil(Match matches) {
    auto* search = element<QLineEdit>("list-search");
    search->setFocus();
    for (int tab = 0; tab < 12; ++tab) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focused = QApplication::focusWidget();
      if (focused != nullptr && matches(focused)) return focused;
    }
    return nullptr;
  }
  std::int64_t _draft = 0, _draft2 = 0, _sent = 0, _none = 0;
};

TEST_F(ListKeysTest, TabGoesIntoTheTableWhoseKeysMoveOverTheRecordsAndEnterOpens) {
  openShop();
  addInvoices();
  shell().select("invoice");
  settle();
  ASSERT_NE(table(), nullptr);
  ASSERT_EQ(table()->model()->rowCount(), 4);  // three records and the totals
  EXPECT_EQ(tabUntil([&](QWidget* w) { return w == table(); }), table());
  EXPECT_EQ(current(), 0);

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int line;
  };
  const Step steps[] = {
      {Qt::Key_Down, {}, 1},
      {Qt::Key_Down, {}, 2},
      {Qt::Key_Down, {}, 2},  // the totals line is no stop
      {Qt::Key_Up, {}, 1},
      {Qt::Key_Home, {}, 0},
      {Qt::Key_End, {}, 2},
      {Qt::Key_PageUp, {}, 0},
      {Qt::Key_PageDown, {}, 2},
      {Qt::Key_Home, Qt::ControlModifier, 0},
      {Qt::Key_End, Qt::ControlModifier, 2},
      {Qt::Key_Right, {}, 2},
  };
  for (const Step& step : steps) {
    QTest::keyClick(table(), step.key, step.modifiers);
    EXPECT_EQ(current(), step.line) << QTest::toString(step.key);
    EXPECT_EQ(table()->currentIndex().column(), 0);
  }
  QTest::keyClick(table(), Qt::Key_Up);
  const std::int64_t id =
      table()->model()->index(1, 0).data().toString() == "sent one" ? _sent : _draft;
  QTest::keyClick(table(), Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(id));
}

TEST_F(ListKeysTest, TheCurrentLineIsTintedWholeAndHeadingsAreSkipped) {
  openShop({{"set_list", Json{{"entity", "invoice"}, {"group_by", "status"}}}});
  addInvoices();
  shell().select("invoice");
  settle();
  // "# Draft", two drafts (a new invoice starts as one), "# Sent", the sent
  // one, TOTAL.
  ASSERT_EQ(table()->model()->rowCount(), 6);
  table()->setFocus();
  EXPECT_EQ(current(), 1);
  const std::pair<Qt::Key, int> steps[] = {
      {Qt::Key_Down, 2}, {Qt::Key_Down, 4}, {Qt::Key_End, 4}, {Qt::Key_Up, 2}};
  for (const auto& [key, line] : steps) {
    QTest::keyClick(table(), key);
    EXPECT_EQ(current(), line) << QTest::toString(key);
  }

  const QImage shot = table()->viewport()->grab().toImage();
  const QColor tint = Ledger::schemeOf(*table()).secondaryContainer;
  const int right = table()->viewport()->width() - 4;
  const auto at = [&](int line) {
    const QRect cell = table()->visualRect(table()->model()->index(line, 0));
    return QColor(shot.pixel(right, cell.top() + 4));
  };
  EXPECT_EQ(at(2), tint);
  EXPECT_NE(at(1), tint);
  EXPECT_NE(at(4), tint);
}

// A table over a million records moves to its end and back reading only the
// windows of the lines it shows.
TEST(ListTableKeys, AMillionRecordsMoveByTheKeysThroughTheWindows) {
  constexpr std::int64_t kCount = 1'000'000;
  std::int64_t windows = 0;
  detail::ListTableData data;
  data.columns = {Field("f2", "count", "integer")};
  data.count = kCount;
  data.totals = false;
  // Each ask is answered as soon as the table makes it.
  data.source.windowsLater = [&](std::vector<detail::ListSource::Window> asked, std::int64_t limit,
                                 std::function<void(std::vector<detail::ListSource::Rows>)> done) {
    std::vector<detail::ListSource::Rows> answer;
    for (const detail::ListSource::Window& window : asked) {
      ++windows;
      std::vector<RowData>& rows = answer.emplace_back();
      for (std::int64_t id = window.first + 1; id <= std::min(kCount, window.first + limit); ++id) {
        RowData row;
        row.id = id;
        row.values = Json{{"id", id}, {"count", id}};
        rows.push_back(std::move(row));
      }
    }
    done(std::move(answer));
  };
  std::vector<std::int64_t> opened;
  detail::ListTable table(
      LocalTimeZone::system(), [](const std::string&) {},
      [&](std::int64_t id) { opened.push_back(id); }, nullptr);
  table.resize(600, 400);
  table.show(std::move(data), std::nullopt, 80);
  table.QWidget::show();
  table.setFocus();
  // The current line's window, asked for as the line is painted, has come.
  const auto arrived = [&table] {
    const int row = table.currentIndex().row();
    for (int turn = 0; turn < 10 && table.listModel().record(row) == nullptr; ++turn)
      QCoreApplication::processEvents();
    return table.listModel().record(row) != nullptr;
  };
  QTest::keyClick(&table, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(table.currentIndex().row(), kCount - 1);
  EXPECT_TRUE(arrived());
  QTest::keyClick(&table, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(&table, Qt::Key_PageUp);
  EXPECT_LT(table.currentIndex().row(), kCount - 1);
  EXPECT_GT(table.currentIndex().row(), kCount - 20);
  QTest::keyClick(&table, Qt::Key_Home);
  QTest::keyClick(&table, Qt::Key_Down);
  EXPECT_TRUE(arrived());
  QTest::keyClick(&table, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::int64_t>{kCount, 2}));
  EXPECT_LE(windows, 6);
}

TEST_F(ListKeysTest, TabGoesIntoTheBoardWhoseArrowsMoveOverTheCards) {
  openShop({{"set_view", Json{{"entity", "invoice"}, {"name", "work"}, {"kind", "board"}}}});
  addInvoices();
  _draft2 = add("invoice", {{"note", "draft two"}, {"status", "draft"}});
  shell().select("invoice/work");
  settle();
  ASSERT_TRUE(listPage()->boardShown());
  const auto card = [&](std::int64_t id) { return element("board-card " + std::to_string(id)); };
  const auto isCard = [](QWidget* w) { return w->objectName().startsWith("board-card "); };
  // The draft column holds the newest first: the second draft, the one
  // without a state (a new invoice starts as a draft), the first draft.
  EXPECT_EQ(tabUntil(isCard), card(_draft2));

  struct Step {
    Qt::Key key;
    QWidget* focused;
  };
  const Step steps[] = {{Qt::Key_Down, card(_none)},  {Qt::Key_Down, card(_draft)},
                        {Qt::Key_Down, card(_draft)}, {Qt::Key_Right, card(_sent)},
                        {Qt::Key_Right, card(_sent)}, {Qt::Key_Left, card(_draft2)},
                        {Qt::Key_Up, card(_draft2)}};
  for (const Step& step : steps) {
    QTest::keyClick(QApplication::focusWidget(), step.key);
    EXPECT_EQ(QApplication::focusWidget(), step.focused) << QTest::toString(step.key);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(_sent));
}

}  // namespace
}  // namespace corvanta
