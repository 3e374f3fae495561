/*
 * Draws a grouped summary as a line, as bars or as one divided bar, with QPainter on plain
 * widgets. The free functions work out scales, lengths and label texts, and the widgets call the
 * geometry ones again while painting, so a new width needs no stored positions.
 * SummaryResult::magnitude() gives the number a group is drawn with, format() the text shown for
 * it. Hit tests for the pointer and the tooltips rely on the same constants and widths as the
 * painting, so the two must change together.
 */
#include "corvanta_app/charts.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cmath>

#include "corvanta_app/theme.h"
#include "page_parts.h"

namespace corvanta {
namespace {

using detail::qText;

// The line chart's frame.
constexpr double kLeft = 44, kRightGap = 12, kTop = 14, kPlotHeight = 148;
constexpr int kLineHeight = 180;
constexpr int kDotsUpTo = 24;
// Bars.
constexpr int kMaxBars = 12, kLabelColumn = 110, kBarHeight = 16, kBarLine = 26;
constexpr double kValueRoom = 72, kValueGap = 6;
// Parts.
constexpr int kMaxParts = 6, kPartsHeight = 28, kPartGap = 2;

// The colours all three charts share.
struct Ink {
  bool dark = false;
  QColor series, muted, text, cardTint, faintRule, baseRule, inverse, onInverse;

  static Ink of(const QWidget& widget) {
    const ColorScheme& s = Ledger::schemeOf(widget);
    Ink ink;
    ink.dark = s.dark;
    ink.series = chartPalette(s.dark)[0];
    ink.muted = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
    ink.text = s.onSurface;
    ink.cardTint = s.containerLow;
    ink.faintRule = s.dark ? QColor(0x2C, 0x2C, 0x2A) : QColor(0xE1, 0xE0, 0xD9);
    ink.baseRule = s.dark ? QColor(0x38, 0x38, 0x35) : QColor(0xC3, 0xC2, 0xB7);
    ink.inverse = s.inverseSurface;
    ink.onInverse = s.onInverseSurface;
    return ink;
  }
};

// IBM Plex's figures are tabular by default.
QFont smallFont(const QWidget& widget) {
  QFont font = widget.font();
  font.setPointSizeF(8.5);
  return font;
}

// One number per group in the order of the groups, so an index into this vector is also an index
// into result.groups; LineChart relies on that.
std::vector<double> magnitudes(const SummaryResult& result) {
  std::vector<double> values;
  values.reserve(result.groups.size());
  for (const SummaryGroup& group : result.groups) values.push_back(result.magnitude(group.value));
  return values;
}

// The whole number with a comma before each group of three digits, built
// left to right (std::to_string keeps the sign, also of the least value).
std::string withThousands(long long whole) {
  const std::string digits = std::to_string(whole);
  const std::size_t first = whole < 0 ? 1 : 0;
  std::string text = digits.substr(0, first);
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t at = first; at < digits.size(); ++at) {
    // The comma goes in where the number of digits left, this one included, is a multiple of
    // three: 1234567 has 6 left at its second digit, which gives 1,234,567. The first digit is
    // skipped, so -123456 becomes -123,456 with no comma after the sign.
    if (at > first && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A quotient with its unit: whole without decimals, else one decimal.
std::string scaled(double quotient, const char* unit) {
  if (quotient == std::floor(quotient)) return std::to_string((long long)quotient) + unit;
  return oneDecimal(quotient) + unit;
}

// Text that fades out at the right edge of `box` when it does not fit.
void fadedText(QPainter& p, const QRectF& box, const QString& text, const QColor& color) {
  const QFontMetricsF metrics(p.font());
  if (metrics.horizontalAdvance(text) <= box.width()) {
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return;
  }
  // The pen's brush is a gradient over the last 24 pixels of the box, from the full colour to the
  // same colour without alpha; left of it the colour stays full.
  QLinearGradient fade(box.right() - 24, 0, box.right(), 0);
  fade.setColorAt(0, color);
  QColor clear = color;
  clear.setAlpha(0);
  fade.setColorAt(1, clear);
  p.setPen(QPen(QBrush(fade), 1));
  // save() comes after setPen(), so restore() takes back the clip but leaves the gradient pen set;
  // a caller sets its own pen before drawing on.
  p.save();
  p.setClipRect(box);
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  p.restore();
}

}  // namespace

// Both arrays are function statics, so the reference stays valid after the call. Parts take their
// colours by index, and chartParts() yields at most six, within the eight here.
const std::array<QColor, 8>& chartPalette(bool dark) {
  static const std::array<QColor, 8> light = {QColor(0x2A78D6), QColor(0xEB6834), QColor(0x1BAF7A),
                                              QColor(0xEDA100), QColor(0xE87BA4), QColor(0x008300),
                                              QColor(0x6250D6), QColor(0xE34948)};
  static const std::array<QColor, 8> darkColors = {
      QColor(0x3987E5), QColor(0xD95926), QColor(0x199E70), QColor(0xC98500),
      QColor(0xD55181), QColor(0x008300), QColor(0x9085E9), QColor(0xE66767)};
  return dark ? darkColors : light;
}

// Rounds up to the next 1, 2, 5 or 10 times a power of ten: for 37 the power is 10 and the first
// step that reaches it is 5, so the top is 50. Zero and negative input gives 1, as the logarithm
// needs a positive number.
double niceTop(double x) {
  if (x <= 0) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * p >= x) return step * p;
  }
  return 10 * p;
}

// Picks the unit by absolute size and keeps the sign: 2500000 gives 2.5M, -20000 gives -20K, 9500
// gives 9,500 and 3.14 gives 3.1.
std::string compactLabel(double value) {
  const double a = std::fabs(value);
  if (a >= 1'000'000) return scaled(value / 1'000'000, "M");
  if (a >= 10'000) return scaled(value / 1'000, "K");
  if (value == std::floor(value)) return withThousands((long long)value);
  return oneDecimal(value);
}

// lo lands on the bottom of the plot at y = 162 and hi on its top at y = 14, as y grows downwards.
// hi must differ from lo, which lineGeometry() ensures.
double LineGeometry::yOf(double value) const {
  return kTop + kPlotHeight * (1 - (value - lo) / (hi - lo));
}

LineGeometry lineGeometry(const std::vector<double>& values, double width) {
  LineGeometry g;
  if (values.empty()) return g;
  const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
  // The scale includes zero, and at least lo + 1 goes into niceTop(), so hi stays above lo:
  // all-zero values give 0 to 1, and the values 3 and 8 give 0 to 10.
  g.lo = std::min(0.0, *smallest);
  g.hi = niceTop(std::max(*largest, g.lo + 1));
  const double plot = width - kLeft - kRightGap;
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Points are spread evenly over the plot: at width 456 it is 400 wide, and three points sit at
    // 44, 244 and 444. A single point goes in the middle, which also avoids dividing by n - 1 = 0.
    g.x.push_back(n == 1 ? kLeft + plot / 2 : kLeft + plot * double(i) / double(n - 1));
    g.y.push_back(g.yOf(values[i]));
  }
  return g;
}

// The inverse of the x positions in lineGeometry(), rounded to the nearest point: at width 456
// with three groups, x = 150 gives 106 / 400 * 2 = 0.53 and so index 1. Positions in the margins
// are clamped to the first or last group.
int pointerGroup(double x, double width, int groups) {
  if (groups <= 1) return 0;
  const double plot = width - kLeft - kRightGap;
  const long index = std::lround((x - kLeft) / plot * (groups - 1));
  return int(std::clamp<long>(index, 0, groups - 1));
}

// The longest bar takes the room less what the value text needs, and the others scale with it:
// with room 300 and a widest value of 40, max(72, 46) is kept free, so half the largest value gets
// 228 / 2 = 114. A negative value or too little room gives 0.
double barLength(double value, double largest, double room, double widestValue) {
  if (largest <= 0) return 0;
  const double free = std::max(kValueRoom, widestValue + kValueGap);
  return std::max(0.0, room - free) * std::max(0.0, value) / largest;
}

// Groups of no positive size are left out, and the rest keep their order. More than six become the
// first five plus Other: with eight kept, the sixth to the eighth are summed.
std::vector<ChartPart> chartParts(const SummaryResult& result) {
  std::vector<ChartPart> kept;
  for (const SummaryGroup& group : result.groups) {
    const double size = result.magnitude(group.value);
    if (size > 0) kept.push_back({group.label, group.value, size});
  }
  if (kept.size() <= std::size_t(kMaxParts)) return kept;
  double sum = 0;
  bool whole = true;
  for (std::size_t i = kMaxParts - 1; i < kept.size(); ++i) {
    const base::Json& value = kept[i].value;
    if (value.is_number()) sum += value.get<double>();
    // Other becomes an integer only if each number summed is one; 2 and 3.5 give 5.5. A value that
    // is no number adds nothing to the sum and does not affect this choice.
    whole = whole && (value.is_number_integer() || !value.is_number());
  }
  kept.resize(kMaxParts - 1);
  const base::Json other = whole ? base::Json(std::llround(sum)) : base::Json(sum);
  kept.push_back({"Other", other, result.magnitude(other)});
  return kept;
}

// Shares out the room left after the gaps in proportion to size: sizes 1 and 3 in 402 pixels leave
// 400 and get 100 and 300. The early return for a total of zero also keeps parts.size() - 1 from
// wrapping round on an empty list.
std::vector<double> partWidths(const std::vector<ChartPart>& parts, double room) {
  double total = 0;
  for (const ChartPart& part : parts) total += part.size;
  std::vector<double> widths;
  if (total <= 0) return widths;
  const double free = room - kPartGap * double(parts.size() - 1);
  for (const ChartPart& part : parts) widths.push_back(free * part.size / total);
  return widths;
}

// Each share is rounded by itself, so three equal parts show 33 each and 99 together.
long long shareOf(double size, double total) {
  return total <= 0 ? 0 : std::llround(100 * size / total);
}

// Line chart.

LineChart::LineChart(SummaryResult result, std::optional<std::string> currency, QWidget* parent)
    : QWidget(parent),
      _result(std::move(result)),
      _currency(std::move(currency)),
      _values(magnitudes(_result)) {
  setObjectName("chart-line");
  setFixedHeight(kLineHeight);
  // Without tracking, move events come only while a button is held, and the pointed group would
  // not follow the pointer.
  setMouseTracking(true);
  setMinimumWidth(200);
}

void LineChart::mouseMoveEvent(QMouseEvent* event) {
  const int index = pointerGroup(event->position().x(), width(), int(_values.size()));
  if (_pointed == index) return;
  _pointed = index;
  update();
}

void LineChart::leaveEvent(QEvent*) {
  if (!_pointed) return;
  _pointed.reset();
  update();
}

void LineChart::paintEvent(QPaintEvent*) {
  if (_values.empty()) return;
  const Ink ink = Ink::of(*this);
  const double w = width();
  const LineGeometry g = lineGeometry(_values, w);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QFont small = smallFont(*this);
  p.setFont(small);
  const double grid[] = {g.lo, g.lo + (g.hi - g.lo) / 2, g.hi};
  for (double value : grid) {
    // Rounding and adding half a pixel puts a line of width 1 on the centre of a pixel row, so
    // antialiasing does not spread it over two.
    const double y = std::round(g.yOf(value)) + 0.5;
    p.setPen(QPen(ink.faintRule, 1));
    p.drawLine(QPointF(kLeft, y), QPointF(w - kRightGap, y));
    p.setPen(ink.muted);
    p.drawText(QRectF(0, y - 7, 38, 14), Qt::AlignRight | Qt::AlignVCenter,
               qText(compactLabel(value)));
  }
  // lo is at most zero, so this is the line of the value 0; with negative values it lies above the
  // lowest grid line.
  const double zero = std::round(g.yOf(std::max(g.lo, 0.0))) + 0.5;
  p.setPen(QPen(ink.baseRule, 1));
  p.drawLine(QPointF(kLeft, zero), QPointF(w - kRightGap, zero));

  const std::size_t n = _values.size();
  p.setPen(ink.muted);
  p.drawText(QRectF(40, 165, w / 2 - 40, 15), Qt::AlignLeft | Qt::AlignTop,
             qText(_result.groups.front().label));
  if (n >= 2) {
    p.drawText(QRectF(w / 2, 165, w / 2 - 8, 15), Qt::AlignRight | Qt::AlignTop,
               qText(_result.groups.back().label));
  }
  if (_pointed) {
    const double x = std::round(g.x[std::size_t(*_pointed)]) + 0.5;
    p.setPen(QPen(ink.baseRule, 1));
    p.drawLine(QPointF(x, g.yOf(g.hi)), QPointF(x, zero));
  }
  QPen line(ink.series, 2);
  line.setCapStyle(Qt::RoundCap);
  line.setJoinStyle(Qt::RoundJoin);
  p.setPen(line);
  QPolygonF points;
  for (std::size_t i = 0; i < n; ++i) points << QPointF(g.x[i], g.y[i]);
  p.drawPolyline(points);
  auto dot = [&](std::size_t i) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink.cardTint);
    // The wider disc in the card's colour leaves a ring of 2 pixels that sets the dot off from the
    // line under it, so the line must be drawn first.
    p.drawEllipse(QPointF(g.x[i], g.y[i]), 6, 6);
    p.setBrush(ink.series);
    p.drawEllipse(QPointF(g.x[i], g.y[i]), 4, 4);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (n <= std::size_t(kDotsUpTo) || i == n - 1 || (_pointed && std::size_t(*_pointed) == i)) {
      dot(i);
    }
  }
  if (!_pointed) {
    const QString last = qText(_result.format(_result.groups.back().value, _currency));
    p.setFont(font());
    p.setPen(ink.text);
    const double top = std::max(0.0, g.y.back() - 22);
    p.drawText(QRectF(0, top, w, 18), Qt::AlignRight | Qt::AlignTop, last);
    return;
  }
  const SummaryGroup& group = _result.groups[std::size_t(*_pointed)];
  const QString label = qText(group.label + ": " + _result.format(group.value, _currency));
  const QFontMetricsF metrics(small);
  const double left = std::min(g.x[std::size_t(*_pointed)] + 8, w - 130);
  const QRectF box(left, 0, metrics.horizontalAdvance(label) + 12, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(ink.inverse);
  p.drawRoundedRect(box, 3, 3);
  p.setPen(ink.onInverse);
  p.drawText(box, Qt::AlignCenter, label);
}

// Bars.

namespace {

// Draws up to twelve groups, one row each. The constructor copies texts and sizes out of the
// result, so the result need not outlive the widget; _largest covers the shown rows alone.
class BarLines final : public QWidget {
 public:
  BarLines(const SummaryResult& result, const std::optional<std::string>& currency, QWidget* parent)
      : QWidget(parent) {
    const std::size_t shown = std::min(result.groups.size(), std::size_t(kMaxBars));
    for (std::size_t i = 0; i < shown; ++i) {
      const SummaryGroup& group = result.groups[i];
      _lines.push_back(
          {group.label, result.format(group.value, currency), result.magnitude(group.value)});
      _largest = std::max(_largest, _lines.back().size);
    }
    setFixedHeight(int(_lines.size()) * kBarLine);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Ink ink = Ink::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFont small = smallFont(*this);
    const double room = width() - kLabelColumn;
    const QFontMetricsF valueMetrics(font());
    // One widest value serves all rows, so the bars share one scale. barLength() keeps room for
    // it, so a value is faded only where the widget is too narrow for that room.
    double widest = 0;
    for (const Line& line : _lines) {
      widest = std::max(widest, valueMetrics.horizontalAdvance(qText(line.value)));
    }
    for (std::size_t i = 0; i < _lines.size(); ++i) {
      const Line& line = _lines[i];
      const double top = double(i) * kBarLine;
      p.setFont(small);
      p.setPen(ink.muted);
      p.drawText(
          QRectF(0, top, kLabelColumn - 8, kBarLine), Qt::AlignLeft | Qt::AlignVCenter,
          QFontMetricsF(small).elidedText(qText(line.label), Qt::ElideRight, kLabelColumn - 8));
      const double length = barLength(line.size, _largest, room, widest);
      if (length > 0) {
        // Square at the start, rounded at the far end.
        const QRectF box(kLabelColumn, top + (kBarLine - kBarHeight) / 2.0, length, kBarHeight);
        const double r = std::min(4.0, length / 2);
        QPainterPath bar(box.topLeft());
        bar.lineTo(box.right() - r, box.top());
        bar.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
        bar.lineTo(box.right(), box.bottom() - r);
        bar.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
        bar.lineTo(box.bottomLeft());
        bar.closeSubpath();
        p.fillPath(bar, ink.series);
      }
      p.setFont(font());
      const double start = kLabelColumn + length + kValueGap;
      fadedText(p, QRectF(start, top, std::max(0.0, width() - start), kBarLine), qText(line.value),
                ink.text);
    }
  }

  bool event(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = help->pos().y() / kBarLine;
    if (index < 0 || std::size_t(index) >= _lines.size()) {
      QToolTip::hideText();
      return true;
    }
    const Line& line = _lines[std::size_t(index)];
    QToolTip::showText(help->globalPos(), qText(line.label + ": " + line.value), this);
    return true;
  }

 private:
  struct Line {
    std::string label, value;
    double size = 0;
  };
  std::vector<Line> _lines;
  double _largest = 0;
};

}  // namespace

Bars::Bars(SummaryResult result, std::optional<std::string> currency, QWidget* parent)
    : QWidget(parent) {
  setObjectName("chart-bars");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new BarLines(result, currency, this));
  if (result.groups.size() > std::size_t(kMaxBars)) {
    auto* more = new QLabel(
        qText("and " + std::to_string(result.groups.size() - kMaxBars) + " more in the table"),
        this);
    more->setObjectName("bars-more");
    more->setProperty("role", "muted");
    column->addWidget(more);
  }
}

// Parts bar.

namespace {

constexpr int kLegendGap = 10, kSwatch = 10, kItemGap = 14, kLegendLineGap = 4;

// Draws the divided bar with its legend below. The height depends on how often the legend wraps,
// so the widget reports a height for each width to its layout. It needs sizes above zero, as
// chartParts() delivers them, because partWidths() then yields one width for each part.
class PartsDrawing final : public QWidget {
 public:
  PartsDrawing(std::vector<ChartPart> parts, const SummaryResult& result,
               const std::optional<std::string>& currency, QWidget* parent)
      : QWidget(parent), _parts(std::move(parts)) {
    for (const ChartPart& part : _parts) {
      _total += part.size;
      _values.push_back(result.format(part.value, currency));
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return kPartsHeight + kLegendGap + legendHeight(width);
  }
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Ink ink = Ink::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<double> widths = partWidths(_parts, width());
    const auto& palette = chartPalette(ink.dark);
    QFont share = font();
    share.setPointSizeF(8.5);
    share.setWeight(QFont::DemiBold);
    double x = 0;
    for (std::size_t i = 0; i < _parts.size(); ++i) {
      const QRectF box(x, 0, widths[i], kPartsHeight);
      p.fillRect(box, palette[i]);
      if (widths[i] >= 40) {
        p.setFont(share);
        p.setPen(!ink.dark && i == 3 ? QColor(0x0B0B0B) : QColor(Qt::white));
        p.drawText(box.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(shareOf(_parts[i].size, _total)) + "%");
      }
      x += widths[i] + kPartGap;
    }
    const QFont small = smallFont(*this);
    p.setFont(small);
    for (const Item& item : legend(width())) {
      p.fillRect(QRectF(item.x, item.y + (item.height - kSwatch) / 2.0, kSwatch, kSwatch),
                 palette[item.part]);
      p.setPen(ink.muted);
      p.drawText(QRectF(item.x + kSwatch + 6, item.y, item.width - kSwatch - 6, item.height),
                 Qt::AlignLeft | Qt::AlignVCenter, qText(_parts[item.part].label));
    }
  }

  bool event(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const std::vector<double> widths = partWidths(_parts, width());
    double x = 0;
    // Walks the same widths and gaps as paintEvent(). A pointer below the bar or in a gap between
    // parts matches nothing, and the tooltip is hidden.
    for (std::size_t i = 0; i < _parts.size() && help->pos().y() < kPartsHeight; ++i) {
      if (help->pos().x() >= x && help->pos().x() < x + widths[i]) {
        const std::string tip = _parts[i].label + ": " + _values[i] + " (" +
                                std::to_string(shareOf(_parts[i].size, _total)) + "%)";
        QToolTip::showText(help->globalPos(), qText(tip), this);
        return true;
      }
      x += widths[i] + kPartGap;
    }
    QToolTip::hideText();
    return true;
  }

 private:
  struct Item {
    std::size_t part;
    double x, y, width, height;
  };
  // Places items from left to right and starts a new row where one would not fit: three items of
  // 100 in a width of 250 start at 0, at 114, and at 0 in the next row. Both the height and the
  // painting come from here, so they agree.
  std::vector<Item> legend(int width) const {
    const QFontMetricsF metrics(smallFont(*this));
    const double height = std::max<double>(kSwatch, metrics.height());
    std::vector<Item> items;
    double x = 0, y = kPartsHeight + kLegendGap;
    for (std::size_t i = 0; i < _parts.size(); ++i) {
      const double itemWidth = kSwatch + 6 + metrics.horizontalAdvance(qText(_parts[i].label));
      // The test for x > 0 keeps an item wider than the whole widget in the row it begins, instead
      // of leaving an empty row above it.
      if (x > 0 && x + itemWidth > width) {
        x = 0;
        y += height + kLegendLineGap;
      }
      items.push_back({i, x, y, itemWidth, height});
      x += itemWidth + kItemGap;
    }
    return items;
  }
  // Leaves out the offset where the legend starts, as heightForWidth() adds it back: two rows of
  // height 14 end at 38 + 14 + 4 + 14 = 70, which gives 32 here and 70 there.
  int legendHeight(int width) const {
    const std::vector<Item> items = legend(width);
    if (items.empty()) return 0;
    return int(std::ceil(items.back().y + items.back().height)) - (kPartsHeight + kLegendGap);
  }

  std::vector<ChartPart> _parts;
  std::vector<std::string> _values;
  double _total = 0;
};

}  // namespace

PartsBar::PartsBar(SummaryResult result, std::optional<std::string> currency, QWidget* parent)
    : QWidget(parent) {
  setObjectName("chart-parts");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<ChartPart> parts = chartParts(result);
  if (parts.empty()) {
    auto* nothing = new QLabel("Nothing to divide", this);
    nothing->setObjectName("parts-nothing");
    nothing->setProperty("role", "muted");
    column->addWidget(nothing);
    return;
  }
  column->addWidget(new PartsDrawing(std::move(parts), result, currency, this));
  column->addStretch(1);
}

}  // namespace corvanta
