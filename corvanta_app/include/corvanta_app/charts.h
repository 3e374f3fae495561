#pragma once
// The charts of a grouped summary, drawn with QPainter (no chart library):
// LineChart (a line through the groups with a pointer that follows the
// mouse), Bars (horizontal bars, at most 12) and PartsBar (one bar divided
// into at most 6 parts, with a legend). Each draws the groups of a
// SummaryResult in the result's order; money values are drawn in currency
// units and labelled with SummaryResult::format.
//
// The geometry is pure functions (the scale's top, its labels, where each
// group sits, which parts a parts bar has), so tests check it without
// painting.
//
// Element keys: "chart-line", "chart-bars", "chart-parts"; Bars' line
// "bars-more", PartsBar's "parts-nothing".
//
// Threading: the GUI thread; the pure functions are safe anywhere.

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/records/summary_result.h"

namespace corvanta {

// The eight series colours of a theme, in order.
const std::array<QColor, 8>& chartPalette(bool dark);

// The rounded top of a scale: 1 for x ≤ 0, else the first of p, 2p, 5p,
// 10p (p the power of ten not above x) that is at least x.
double niceTop(double x);
// A short scale label: "2M", "1.5M", "12K", "12.5K" from ten thousand up,
// "5,000" and "-1,234" for whole numbers below, else one decimal.
std::string compactLabel(double value);

// Where a line chart W pixels wide puts its groups.
struct LineGeometry {
  double lo = 0, hi = 1;
  // Per group, in order.
  std::vector<double> x, y;
  // The y of a value on the scale.
  double yOf(double value) const;
};
LineGeometry lineGeometry(const std::vector<double>& values, double width);
// The group under a pointer at x: round((x − 44)/P·(n − 1)) clamped, 0
// for one group.
int pointerGroup(double x, double width, int groups);

// The length of a bar in a line whose bar-and-value width is R, for the
// largest value M (0 when M is 0; negative values get none). The bars leave
// 72 pixels free for the value text, or the widest value text's width and
// its 6 pixels of space when that is more.
double barLength(double value, double largest, double room, double widestValue = 0);

// One part of a parts bar.
struct ChartPart {
  std::string label;
  // The stored value (summed for "Other") and its drawing size.
  base::Json value;
  double size = 0;
};
// The parts: groups above 0 in order; more than 6 keep the first 5 and
// gather the rest as "Other".
std::vector<ChartPart> chartParts(const SummaryResult& result);
// The width of each part in a bar R pixels wide with 2 pixels between
// parts.
std::vector<double> partWidths(const std::vector<ChartPart>& parts, double room);
// The rounded share of a part in percent, halves away from zero.
long long shareOf(double size, double total);

class LineChart final : public QWidget {
 public:
  LineChart(SummaryResult result, std::optional<std::string> currency, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {400, 180}; }
  // The group under the pointer, if any.
  std::optional<int> pointed() const { return _pointed; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  SummaryResult _result;
  std::optional<std::string> _currency;
  std::vector<double> _values;
  std::optional<int> _pointed;
};

class Bars final : public QWidget {
 public:
  Bars(SummaryResult result, std::optional<std::string> currency, QWidget* parent = nullptr);
};

class PartsBar final : public QWidget {
 public:
  PartsBar(SummaryResult result, std::optional<std::string> currency, QWidget* parent = nullptr);
};

}  // namespace corvanta
