// Where the flowing layout puts its items, at the start and at the end of
// each line, and the sizes it asks for.

#include "flow_layout.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "support/screen_fixture.h"

namespace corvanta::detail {
namespace {

using Rects = std::vector<QRect>;

class FlowLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  // Items of 50x20, 70x20 and 40x30 with a gap of 6, the lines as asked.
  FlowLayout& make(FlowLayout::Lines lines) {
    _flow = new FlowLayout(6, &_host, lines);
    for (const QSize size : {QSize(50, 20), QSize(70, 20), QSize(40, 30)}) {
      auto* item = new QWidget(&_host);
      item->setFixedSize(size);
      _items.push_back(item);
      _flow->addWidget(item);
    }
    return *_flow;
  }
  Rects placedIn(int width) {
    _flow->setGeometry(QRect(0, 0, width, _flow->heightForWidth(width)));
    Rects out;
    for (const QWidget* item : _items) out.push_back(item->geometry());
    return out;
  }

  QWidget _host;
  FlowLayout* _flow = nullptr;
  std::vector<QWidget*> _items;
};

TEST_F(FlowLayoutTest, LinesAtTheEndWrapWhenTheItemsDoNotFit) {
  make(FlowLayout::Lines::atEnd);
  struct Case {
    int width;
    int height;
    Rects placed;
  };
  const Case cases[] = {
      {200, 30, {{28, 0, 50, 20}, {84, 0, 70, 20}, {160, 0, 40, 30}}},
      {172, 30, {{0, 0, 50, 20}, {56, 0, 70, 20}, {132, 0, 40, 30}}},
      {171, 56, {{45, 0, 50, 20}, {101, 0, 70, 20}, {131, 26, 40, 30}}},
      {100, 82, {{50, 0, 50, 20}, {30, 26, 70, 20}, {60, 52, 40, 30}}},
      // Narrower than the widest item: one to a line, none cut.
      {60, 82, {{10, 0, 50, 20}, {0, 26, 70, 20}, {20, 52, 40, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(_flow->heightForWidth(c.width), c.height);
    EXPECT_EQ(placedIn(c.width), c.placed);
  }
}

TEST_F(FlowLayoutTest, LinesAtTheStartKeepTheirItemsLeft) {
  make(FlowLayout::Lines::atStart);
  EXPECT_EQ(placedIn(200), (Rects{{0, 0, 50, 20}, {56, 0, 70, 20}, {132, 0, 40, 30}}));
  EXPECT_EQ(placedIn(140), (Rects{{0, 0, 50, 20}, {56, 0, 70, 20}, {0, 26, 40, 30}}));
}

TEST_F(FlowLayoutTest, AsksForOneLineAndAtLeastTheWidestItem) {
  FlowLayout& flow = make(FlowLayout::Lines::atEnd);
  EXPECT_EQ(flow.sizeHint(), QSize(172, 30));
  EXPECT_EQ(flow.minimumSize(), QSize(70, 30));
  // A hidden item takes no room; margins add to every size.
  _items[1]->hide();
  flow.setContentsMargins(2, 3, 4, 5);
  EXPECT_EQ(flow.sizeHint(), QSize(102, 38));
  EXPECT_EQ(flow.heightForWidth(102), 38);
  EXPECT_EQ(flow.heightForWidth(60), 20 + 6 + 30 + 8);
  const Rects placed = placedIn(110);
  EXPECT_EQ(placed[0], QRect(10, 3, 50, 20));
  EXPECT_EQ(placed[2], QRect(66, 3, 40, 30));
}

}  // namespace
}  // namespace corvanta::detail
