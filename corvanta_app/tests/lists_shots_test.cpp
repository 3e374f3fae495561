// The list page and Home in the real window, both themes: invoices as a
// grouped table with its total and as a board, and Home with a figure, bars,
// a line chart, a parts bar, a table and a view card at 1280 and at 600
// pixels wide. Under ctest these run on a virtual X display (shots.lists)
// and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QTableView>

#include "corvanta_app/charts.h"
#include "corvanta_app/shell_navigation.h"
#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ListPictures : public testing::ListScreens<testing::PictureTest> {
 protected:
  void fill() {
    const char* names[] = {"Acme", "Bolt", "Cobalt"};
    std::vector<std::int64_t> customers;
    for (const char* name : names)
      customers.push_back(add("customer", {{"name", name}, {"city", "Oslo"}}));
    const char* states[] = {"draft", "sent", "paid", "paid", "sent", "void", "paid", "draft"};
    for (int i = 0; i < 8; ++i) {
      add("invoice", {{"note", "Order " + std::to_string(i + 1)},
                      {"customer", customers[std::size_t(i % 3)]},
                      {"amount", std::to_string(40 + 35 * i) + ".50"},
                      {"due", "2026-0" + std::to_string(1 + i % 6) + "-1" + std::to_string(i)},
                      {"status", states[i]}});
    }
  }
};

TEST_P(ListPictures, TableAndBoard) {
  openShop({{"set_list", Json{{"entity", "invoice"}, {"group_by", "status"}}},
            {"set_view", Json{{"entity", "invoice"}, {"name", "work"}, {"kind", "board"}}}});
  fill();
  shell().select("invoice");
  settle();
  const QImage table = shoot("list-table");
  auto* view = element<QTableView>("list-table");
  ASSERT_NE(view, nullptr);
  // The tinted heading of the first group.
  const QRect heading = view->visualRect(view->model()->index(0, 1));
  const QPoint inWindow = view->viewport()->mapTo(&host(), heading.center());
  EXPECT_EQ(table.pixelColor(inWindow), scheme().containerLow);

  shell().select("invoice/work");
  settle();
  shoot("list-board");
  EXPECT_NE(element("board-column void"), nullptr);
  // The title keeps its whole text while the header has room.
  QWidget* title = element("list-title");
  EXPECT_GE(title->width(), title->sizeHint().width());
}

TEST_P(ListPictures, HomeWideAndNarrow) {
  openShop({
      {"set_summary",
       Json{{"name", "revenue"}, {"measure", "sum of amount"}, {"entity", "invoice"}}},
      {"set_summary", Json{{"name", "by_state"},
                           {"measure", "sum of amount"},
                           {"entity", "invoice"},
                           {"group_by", "status"},
                           {"chart", "bar"}}},
      {"set_summary", Json{{"name", "monthly"},
                           {"measure", "sum of amount"},
                           {"entity", "invoice"},
                           {"group_by", "month of due"},
                           {"chart", "line"}}},
      {"set_summary", Json{{"name", "shares"},
                           {"measure", "count"},
                           {"entity", "invoice"},
                           {"group_by", "customer"},
                           {"chart", "pie"}}},
      {"set_summary", Json{{"name", "states"},
                           {"measure", "count"},
                           {"entity", "invoice"},
                           {"group_by", "status"},
                           {"chart", "table"}}},
      {"set_view",
       Json{
           {"entity", "invoice"}, {"name", "open"}, {"filter", "status = 'sent'"}, {"home", true}}},
  });
  fill();
  shell().select(sectionKey(Section::Home));
  settle();
  const QImage wide = shoot("home-1280");
  QWidget* line = element("chart-line");
  ASSERT_NE(line, nullptr);
  // The series colour runs through the line chart.
  const QImage drawn = line->grab().toImage();
  bool series = false;
  for (int y = 0; y < drawn.height() && !series; ++y) {
    for (int x = 44; x < drawn.width() && !series; ++x) {
      series = drawn.pixelColor(x, y) == chartPalette(GetParam() == ThemeChoice::Dark)[0];
    }
  }
  EXPECT_TRUE(series);
  EXPECT_EQ(wide.size(), QSize(1280, 800));

  host().resize(600, 800);
  settle();
  shoot("home-600");
  EXPECT_LE(element("summary by_state")->width(), 600 - 48);
}

VEMILOTA_BOTH_THEMES(ListPictures);

}  // namespace
}  // namespace corvanta
