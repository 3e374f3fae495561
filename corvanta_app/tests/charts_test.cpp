/*
 * Checks the chart arithmetic as plain functions first, then the drawn widgets by sampling pixels.
 * The tests on scales, line geometry, bar lengths and parts need no widget; the pixel tests then
 * reuse lineGeometry to find where a dot must lie, so a mistake in the geometry can surface in
 * both groups. Input is built by resultOf, whose type name decides how raw values are read: money
 * counts in hundredths. Pixel positions rest on fixed sizes such as the 110 pixels before a bar
 * and rows 26 high, so a layout change means new sample points here.
 */
#include "corvanta_app/charts.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>

#include <gtest/gtest.h>

#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Labels count from 1 while keys count from 0, so values[2] becomes group "g3". The tests on parts
// use these labels to tell which groups were kept.
SummaryResult resultOf(const std::vector<Json>& values, const std::string& type = "integer") {
  SummaryResult result;
  result.summary.name = "s";
  result.summary.result = type;
  for (std::size_t i = 0; i < values.size(); ++i) {
    result.groups.push_back({Json(i), "g" + std::to_string(i + 1), values[i]});
  }
  return result;
}

TEST(ChartScale, NiceTopsAndCompactLabels) {
  // A top is 1, 2 or 5 times a power of ten, the first that is not below the value: 12500 passes
  // 10000 and takes 20000. Zero and negative values get 1, which keeps the scale from collapsing.
  const std::pair<double, double> tops[] = {{7, 10}, {23, 50}, {120, 200}, {0.3, 0.5},    {0, 1},
                                            {-5, 1}, {1, 1},   {10, 10},   {12500, 20000}};
  for (const auto& [x, top] : tops) EXPECT_DOUBLE_EQ(niceTop(x), top) << x;
  // Thousands stay written out up to at least 9,999, while 12'000 already shortens to "12K". A
  // value with a fraction, such as 1234.5, gets no grouping comma.
  const std::pair<double, const char*> labels[] = {
      {2'000'000, "2M"}, {1'500'000, "1.5M"}, {12'000, "12K"},       {12'500, "12.5K"},
      {5'000, "5,000"},  {-1'234, "-1,234"},  {1234.5, "1234.5"},    {0, "0"},
      {20'000, "20K"},   {0.5, "0.5"},        {-2'500'000, "-2.5M"}, {999, "999"},
      {-999, "-999"},    {1'000, "1,000"},    {9'999, "9,999"},      {-100, "-100"}};
  for (const auto& [value, text] : labels) EXPECT_EQ(compactLabel(value), text) << value;
}

TEST(ChartScale, LineGeometryFollowsTheValues) {
  const LineGeometry one = lineGeometry({5}, 400);
  ASSERT_EQ(one.x.size(), 1u);
  // At width 400 the plot runs from x = 44 to 388, which is 344 wide. A single point has no
  // spacing to follow, so it sits in the middle, at 216.
  EXPECT_DOUBLE_EQ(one.x[0], 44 + 344 / 2.0);
  const LineGeometry zeros = lineGeometry({0, 0, 0}, 400);
  EXPECT_EQ(std::make_pair(zeros.lo, zeros.hi), std::make_pair(0.0, 1.0));
  // With the range 0 to 1 a zero lies on the bottom edge: the plot starts at y = 14 and is 148
  // high.
  EXPECT_DOUBLE_EQ(zeros.y[1], 162);
  EXPECT_DOUBLE_EQ(zeros.x[2], 388);
  const LineGeometry negative = lineGeometry({-5, -2}, 400);
  EXPECT_EQ(std::make_pair(negative.lo, negative.hi), std::make_pair(-5.0, 1.0));
  // The zero line sits a sixth of the plot below its top.
  EXPECT_NEAR(negative.yOf(0), 14 + 148.0 / 6, 1e-9);
  // Money arrives in hundredths: 1'250'000 has the magnitude 12'500, whose nice top is 20'000.
  // Scaling the raw number instead would give a top of 2M.
  const SummaryResult money = resultOf({1'250'000}, "money");
  const LineGeometry cents = lineGeometry({money.magnitude(money.groups[0].value)}, 400);
  EXPECT_EQ(compactLabel(cents.hi), "20K");

  // Positions outside the plot clamp to the first or last group. Inside, the nearest point wins:
  // with three points, 0.49 of the width is 0.98 steps, which rounds to 1 where cutting off would
  // give 0.
  EXPECT_EQ(pointerGroup(300, 400, 1), 0);
  EXPECT_EQ(pointerGroup(0, 400, 5), 0);
  EXPECT_EQ(pointerGroup(399, 400, 5), 4);
  EXPECT_EQ(pointerGroup(44 + 344 * 0.49, 400, 3), 1);
}

TEST(ChartScale, BarsAndParts) {
  struct BarCase {
    double value, largest, room, widestValue, length;
  };
  // The longest bar gets the room less 72 pixels, or less the widest value text plus 6 when that
  // is more. So 372 leaves 300, or 272 with a text 94 wide, and half the largest value gets half
  // of that. No room left, a largest of 0 or a negative value gives 0, not a negative length.
  const BarCase bars[] = {
      {5, 0, 372, 0, 0},
      {-3, 10, 372, 0, 0},
      {5, 10, 372, 0, 150},
      {5, 10, 50, 0, 0},
      // A value text that fits in the 72 pixels changes nothing.
      {10, 10, 372, 66, 300},
      // A wider one keeps its width and the 6 pixels before it free.
      {10, 10, 372, 94, 272},
      {5, 10, 372, 94, 136},
      {10, 10, 90, 94, 0},
  };
  for (const BarCase& c : bars) {
    EXPECT_EQ(barLength(c.value, c.largest, c.room, c.widestValue), c.length)
        << c.value << " of " << c.largest << " in " << c.room << ", value " << c.widestValue;
  }

  const auto labels = [](const std::vector<ChartPart>& parts) {
    std::vector<std::string> out;
    for (const ChartPart& part : parts) out.push_back(part.label + "=" + part.value.dump());
    return out;
  };
  EXPECT_EQ(labels(chartParts(resultOf({1, 2, 3, 4, 5, 6}))),
            (std::vector<std::string>{"g1=1", "g2=2", "g3=3", "g4=4", "g5=5", "g6=6"}));
  // Null, zero and negative values are dropped before the parts are counted. Seven positive ones
  // remain, so the first five keep their own part and 6 + 7 merge into Other; exactly six, as
  // above, need no merging.
  EXPECT_EQ(labels(chartParts(resultOf({1, 0, 2, nullptr, 3, -1, 4, 5, 6, 7}))),
            (std::vector<std::string>{"g1=1", "g3=2", "g5=3", "g7=4", "g8=5", "Other=13"}));
  EXPECT_TRUE(chartParts(resultOf({0, -2, nullptr})).empty());
  const std::vector<ChartPart> money = chartParts(resultOf({150, 50}, "money"));
  EXPECT_EQ(money[0].size, 1.5);
  // Two pixels of the 202 go to the gap between the two parts, and the other 200 are shared as 1.5
  // to 0.5.
  const std::vector<double> widths = partWidths(money, 202);
  EXPECT_EQ(widths, (std::vector<double>{150, 50}));
  // Shares are rounded to whole percents: 1 of 8 is 12.5 and becomes 13.
  EXPECT_EQ(shareOf(1, 8), 13);
  EXPECT_EQ(shareOf(2, 3), 67);
}

// Charts drawn in the light theme, looked at pixel by pixel.
class ChartPixels : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
  // The layout is activated by hand because Qt otherwise positions the children in a later event,
  // and the grab would show them at their old places.
  static QColor at(QWidget& widget, int x, int y) {
    widget.show();
    if (widget.layout() != nullptr) widget.layout()->activate();
    return widget.grab().toImage().pixelColor(x, y);
  }
  const QColor series = QColor(0x2A78D6);
};

TEST_F(ChartPixels, ALineChartDrawsItsDotsAndFollowsThePointer) {
  std::vector<Json> flat(24, 3);
  LineChart all(resultOf(flat), std::nullopt);
  all.resize(400, 180);
  const LineGeometry g = lineGeometry(std::vector<double>(24, 3), 400);
  EXPECT_EQ(at(all, int(g.x[0]), int(g.y[0])), series);
  // The colour 5 pixels below a dot's centre serves as the reference for "a dot is drawn here" in
  // the rest of the test.
  const QColor ring = at(all, int(g.x[3]), int(g.y[3]) + 5);

  // With 30 values the point at index 3 has no dot of its own, while the last one still has.
  std::vector<Json> many(30, 3);
  LineChart some(resultOf(many), std::nullopt);
  some.resize(400, 180);
  const LineGeometry h = lineGeometry(std::vector<double>(30, 3), 400);
  EXPECT_NE(at(some, int(h.x[3]), int(h.y[3]) + 5), ring);
  EXPECT_EQ(at(some, int(h.x[29]), int(h.y[29]) + 5), ring);

  // Only the x comes from the geometry and y is a fixed 100. Sending the event directly keeps the
  // test independent of the real cursor.
  QMouseEvent move(QEvent::MouseMove, QPointF(h.x[3], 100), QPointF(h.x[3], 100), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&some, &move);
  EXPECT_EQ(some.pointed(), 3);
  EXPECT_EQ(at(some, int(h.x[3]), int(h.y[3]) + 5), ring);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&some, &leave);
  EXPECT_EQ(some.pointed(), std::nullopt);
}

TEST_F(ChartPixels, BarsStopAtTwelveAndPartsGetThePalette) {
  std::vector<Json> values(13, 10);
  values[0] = 20;
  Bars bars(resultOf(values), std::nullopt);
  bars.resize(400, 400);
  auto* more = bars.findChild<QLabel*>("bars-more");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "and 1 more in the table");
  EXPECT_EQ(at(bars, 112, 13), series);
  // The longest bar is R − 72 long: 218 pixels from x = 110.
  EXPECT_EQ(at(bars, 110 + 216, 13), series);
  // The second value is 10 of 20, so its bar is 109 long and ends just before this pixel.
  EXPECT_NE(at(bars, 110 + 110, 26 + 13), series);

  // Money values wider than 72 pixels: the longest bar stops where its
  // value text still fits inside the chart.
  const SummaryResult money = resultOf({50'650, 21'550}, "money");
  Bars wide(money, "EUR");
  wide.resize(400, 2 * 26);
  const double widest = QFontMetricsF(wide.font())
                            .horizontalAdvance(QString::fromStdString(money.format(50'650, "EUR")));
  // Guards the premise: a narrower text would fall under the 72 pixel minimum, and the bar would
  // not end where the next lines look.
  ASSERT_GT(widest + 6, 72);
  const int end = int(400 - widest - 6);
  EXPECT_EQ(at(wide, end - 2, 13), series);
  EXPECT_NE(at(wide, end + 2, 13), series);

  PartsBar parts(resultOf({3, 1}), std::nullopt);
  parts.resize(402, 80);
  EXPECT_EQ(at(parts, 2, 2), series);
  // The parts are 300 and 100 wide with a gap of 2, so the second one starts at x = 302.
  EXPECT_EQ(at(parts, 398, 2), chartPalette(false)[1]);
  PartsBar nothing(resultOf({0, -1}), std::nullopt);
  ASSERT_NE(nothing.findChild<QLabel*>("parts-nothing"), nullptr);
  EXPECT_EQ(nothing.findChild<QLabel*>("parts-nothing")->text(), "Nothing to divide");
}

}  // namespace
}  // namespace corvanta
