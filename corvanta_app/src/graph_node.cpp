/*
 * Draws one entity's box and tells where its ports are. The geometry comes from the constants in
 * the header: port() computes the centres, outputAt() tests a point against them, and paintBody()
 * reaches the same heights by stepping down row by row, so a change to the row layout has to be
 * made in both places. paint() fills the box, then draws header, body and border. Moves and double
 * clicks leave through the two callbacks.
 */
#include "graph_node.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsSceneMouseEvent>

#include <utility>

namespace corvanta::detail {
namespace {

constexpr double kCorner = 8;
constexpr double kPad = 12;
constexpr double kDotRadius = 4.5;

QFont sansFont(double pointSize, QFont::Weight weight = QFont::Normal) {
  QFont font(Ledger::kSans);
  font.setPointSizeF(pointSize);
  font.setWeight(weight);
  return font;
}

}  // namespace

NodeItem::NodeItem(int id, NodeLook look, std::function<const ColorScheme&()> scheme)
    : _id(id), _look(std::move(look)), _scheme(std::move(scheme)) {
  // Without ItemSendsGeometryChanges Qt would not report position changes to itemChange(), and
  // `moved` would stay silent.
  setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
  setData(0, QString::fromStdString("node " + _look.name));
  setZValue(1);
}

double NodeItem::height() const {
  // The 48 is the header (34) plus the strip (14), and the extra row is "link to…". Three fields
  // give (3 + 1) × 24 + 48 = 144.
  return (static_cast<double>(_look.rows.size()) + 1) * kNodeRowHeight + 48;
}

std::optional<QPointF> NodeItem::port(const std::string& id) const {
  if (id == kInPort) return QPointF(0, kNodeHeaderHeight + kNodeStripHeight / 2);
  const double top = kNodeHeaderHeight + kNodeStripHeight;
  // The "+" port sits in the middle of the row after the last field: with three fields at 48 + 3.5
  // × 24 = 132.
  if (id == kNewLinkPort)
    return QPointF(kNodeWidth,
                   top + (static_cast<double>(_look.rows.size()) + 0.5) * kNodeRowHeight);
  for (std::size_t i = 0; i < _look.rows.size(); ++i) {
    // A field that is no link has no port, so its name gives none. The first row's port lies at 48
    // + 0.5 × 24 = 60.
    if (!_look.rows[i].link || _look.rows[i].name != id) continue;
    return QPointF(kNodeWidth, top + (static_cast<double>(i) + 0.5) * kNodeRowHeight);
  }
  return std::nullopt;
}

std::optional<std::string> NodeItem::outputAt(const QPointF& point) const {
  // A little more than the dot, so that a quick press still takes it.
  constexpr double kReach = 8;
  auto near = [&](const std::string& id) {
    const std::optional<QPointF> at = port(id);
    return at && QLineF(*at, point).length() <= kReach;
  };
  // Rows are 24 apart and the reach is 8, so a point is near the dot of one row at most and the
  // order of these tests does not decide between rows.
  if (near(kNewLinkPort)) return std::string(kNewLinkPort);
  for (const NodeRow& row : _look.rows)
    if (row.link && near(row.name)) return row.name;
  return std::nullopt;
}

bool NodeItem::strongPort(const std::string& id) const {
  for (const NodeRow& row : _look.rows)
    if (row.link && row.name == id) return row.strong;
  return false;
}

// Spans x from -6.5 to 236.5, while the dots end at 234.5. The look is fixed at construction, so
// the rectangle stays the same and needs no prepareGeometryChange().
QRectF NodeItem::boundingRect() const {
  // Room for the dots that stand out of the right edge and for the border.
  return QRectF(-kDotRadius - 2, -2, kNodeWidth + 2 * kDotRadius + 4, height() + 4);
}

void NodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const ColorScheme& scheme = _scheme();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, kNodeWidth, height());
  painter->setPen(Qt::NoPen);
  painter->setBrush(scheme.containerLowest);
  painter->drawRoundedRect(box, kCorner, kCorner);
  paintHeader(*painter, scheme);
  paintBody(*painter, scheme);
  // The border comes last, since the header's fill and the line above "link to…" reach the box's
  // edge and would cover it.
  painter->setBrush(Qt::NoBrush);
  painter->setPen(isSelected() ? QPen(scheme.primary, 2) : QPen(scheme.outlineVariant, 1));
  painter->drawRoundedRect(box, kCorner, kCorner);
}

void NodeItem::paintHeader(QPainter& painter, const ColorScheme& scheme) const {
  QPainterPath head;
  // The rounded shape is made 8 taller than the header and then cut at 34, which leaves round
  // corners at the top and a straight edge below.
  head.addRoundedRect(QRectF(0, 0, kNodeWidth, kNodeHeaderHeight + kCorner), kCorner, kCorner);
  QPainterPath clip;
  clip.addRect(QRectF(0, 0, kNodeWidth, kNodeHeaderHeight));
  painter.setPen(Qt::NoPen);
  painter.setBrush(scheme.containerHigh);
  painter.drawPath(head.intersected(clip));
  const QFont tagFont = sansFont(8.5);
  const QFontMetricsF tagMetrics(tagFont);
  const QString tag = QString::fromStdString(_look.tag);
  const double tagWidth = tagMetrics.horizontalAdvance(tag);
  const QRectF line(kPad, 0, kNodeWidth - 2 * kPad, kNodeHeaderHeight);
  painter.setFont(tagFont);
  painter.setPen(scheme.onSurfaceVariant);
  painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, tag);
  const QFont nameFont = sansFont(10, QFont::Bold);
  // The tag is drawn in full and the name gets the rest: of the 206 wide line, a tag of 60 leaves
  // 206 - 60 - 8 = 138.
  const double room = line.width() - tagWidth - 8;
  painter.setFont(nameFont);
  painter.setPen(scheme.onSurface);
  painter.drawText(
      QRectF(line.left(), 0, room, kNodeHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetricsF(nameFont).elidedText(QString::fromStdString(_look.name), Qt::ElideRight, room));
}

void NodeItem::paintBody(QPainter& painter, const ColorScheme& scheme) const {
  const std::optional<QPointF> in = port(kInPort);
  painter.setPen(QPen(scheme.outline, 1.5));
  painter.setBrush(scheme.containerLowest);
  painter.drawEllipse(*in, kPortRadius, kPortRadius);
  const QFont mono = Ledger::mono(9);
  const QColor linkColour = scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
  double top = kNodeHeaderHeight + kNodeStripHeight;
  for (const NodeRow& row : _look.rows) {
    // A link row ends 6 earlier, to keep its type text away from the dot on the right edge.
    const QRectF line(kPad, top, kNodeWidth - 2 * kPad - (row.link ? 6 : 0), kNodeRowHeight);
    painter.setFont(mono);
    painter.setPen(scheme.onSurface);
    const QString name = QString::fromStdString(row.required ? row.name + "*" : row.name);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, name);
    // A long type text (a choice's options) is cut before the name.
    const QFontMetricsF metrics(mono);
    const double room = line.width() - metrics.horizontalAdvance(name) - 8;
    painter.setPen(row.link ? linkColour : scheme.secondary);
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter,
                     metrics.elidedText(QString::fromStdString(row.typeText), Qt::ElideRight,
                                        std::max(room, 0.0)));
    if (row.link) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(row.strong ? scheme.primary : scheme.outline);
      painter.drawEllipse(QPointF(kNodeWidth, top + kNodeRowHeight / 2), kDotRadius, kDotRadius);
    }
    // Also steps past the last field, so after the loop `top` is where the "link to…" row begins.
    top += kNodeRowHeight;
  }
  painter.setPen(QPen(scheme.outlineVariant, 1));
  painter.drawLine(QPointF(0, top), QPointF(kNodeWidth, top));
  painter.setFont(sansFont(8.5));
  painter.setPen(scheme.onSurfaceVariant);
  painter.drawText(QRectF(kPad, top, kNodeWidth - 2 * kPad, kNodeRowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("link to\u2026"));
  painter.setPen(Qt::NoPen);
  painter.setBrush(scheme.outline);
  painter.drawEllipse(QPointF(kNodeWidth, top + kNodeRowHeight / 2), kDotRadius, kDotRadius);
}

QVariant NodeItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // Qt reports setPos() here as well as a drag by the user. The callback may be unset.
  if (change == ItemPositionHasChanged && moved) moved(_id);
  if (change == ItemSelectedHasChanged) update();
  return QGraphicsItem::itemChange(change, value);
}

void NodeItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  event->accept();
  if (doubleClicked) doubleClicked(_id);
}

}  // namespace corvanta::detail
