/*
 * Strokes one of a set of icon shapes with a pen and hands it back as a QIcon. lineIcon prepares a
 * transparent pixmap with two device pixels to the unit, scales the painter so that 16 units span
 * the size asked for, and sets the pen; draw then picks the shape by kind. The shapes rely on that
 * setup: they set no pen, brush or scale of their own, and y grows downwards. Nothing is kept
 * between calls, so an icon keeps the colour it was made with, and a new colour needs a new call.
 */
#include "line_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace corvanta::detail {
namespace {

// Draws the icon in a 16 by 16 box.
void draw(QPainter& p, LineIcon kind) {
  // There is no default: a kind without a case here would draw nothing and give a blank,
  // transparent icon.
  switch (kind) {
    case LineIcon::Calendar:
      p.drawRoundedRect(QRectF(2.5, 3.5, 11, 10), 1, 1);
      p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
      p.drawLine(QPointF(5.5, 2), QPointF(5.5, 4.5));
      p.drawLine(QPointF(10.5, 2), QPointF(10.5, 4.5));
      return;
    case LineIcon::Clock:
      p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
      // The hands read four o'clock: one straight up, the other about 30 degrees below the
      // horizontal.
      p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
      p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
      return;
    case LineIcon::Percent:
      p.drawEllipse(QPointF(4.5, 4.5), 1.8, 1.8);
      p.drawEllipse(QPointF(11.5, 11.5), 1.8, 1.8);
      p.drawLine(QPointF(12.5, 3), QPointF(3.5, 13));
      return;
    case LineIcon::Upload:
      p.drawLine(QPointF(8, 11), QPointF(8, 2.5));
      // The head's middle point is also the end of the shaft, so both strokes meet in one tip at
      // (8, 2.5).
      p.drawPolyline(QPolygonF({QPointF(4.5, 6), QPointF(8, 2.5), QPointF(11.5, 6)}));
      p.drawLine(QPointF(3, 13.5), QPointF(13, 13.5));
      return;
    case LineIcon::Swap:
      p.drawLine(QPointF(3, 5.5), QPointF(13, 5.5));
      p.drawPolyline(QPolygonF({QPointF(10.5, 3), QPointF(13, 5.5), QPointF(10.5, 8)}));
      p.drawLine(QPointF(3, 10.5), QPointF(13, 10.5));
      p.drawPolyline(QPolygonF({QPointF(5.5, 8), QPointF(3, 10.5), QPointF(5.5, 13)}));
      return;
    case LineIcon::Progress:
      // Qt takes angles in sixteenths of a degree, anticlockwise from three o'clock. This arc
      // starts at the top, runs down the left side and ends at three o'clock, which leaves the
      // upper right quarter open.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
      return;
    case LineIcon::Document:
      // The slanted edge from (9.5, 1.5) to (12.5, 4.5) is the cut corner; drawPolygon joins the
      // last point to the first itself.
      p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(9.5, 1.5), QPointF(12.5, 4.5),
                               QPointF(12.5, 14.5), QPointF(3.5, 14.5)}));
      p.drawLine(QPointF(5.5, 8.5), QPointF(10.5, 8.5));
      p.drawLine(QPointF(5.5, 11.5), QPointF(10.5, 11.5));
      return;
    case LineIcon::Add:
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      return;
    case LineIcon::Search:
      p.drawEllipse(QPointF(7, 7), 4, 4);
      // The handle starts just outside the lens, whose edge on the diagonal is at about 9.83 (7 +
      // 4 * 0.707).
      p.drawLine(QPointF(10, 10), QPointF(13.5, 13.5));
      return;
    case LineIcon::Close:
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      return;
    case LineIcon::DropDown:
      p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}));
      return;
    case LineIcon::Chevron:
      // The same stroke as DropDown, given a quarter turn, so the two match in size.
      p.drawPolyline(QPolygonF({QPointF(6, 4), QPointF(10, 8), QPointF(6, 12)}));
      return;
    case LineIcon::Back:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      p.drawPolyline(QPolygonF({QPointF(7, 4), QPointF(3, 8), QPointF(7, 12)}));
      return;
    case LineIcon::Delete:
      p.drawLine(QPointF(2.5, 4.5), QPointF(13.5, 4.5));
      p.drawPolyline(
          QPolygonF({QPointF(6, 4.5), QPointF(6, 2.5), QPointF(10, 2.5), QPointF(10, 4.5)}));
      p.drawPolyline(
          QPolygonF({QPointF(4, 4.5), QPointF(5, 14), QPointF(11, 14), QPointF(12, 4.5)}));
      return;
    case LineIcon::Table:
      p.drawRect(QRectF(2.5, 3.5, 11, 9));
      p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
      p.drawLine(QPointF(2.5, 9.5), QPointF(13.5, 9.5));
      p.drawLine(QPointF(6.5, 3.5), QPointF(6.5, 12.5));
      return;
    case LineIcon::Board:
      p.drawRect(QRectF(2.5, 2.5, 3, 11));
      p.drawRect(QRectF(6.5, 2.5, 3, 7));
      p.drawRect(QRectF(10.5, 2.5, 3, 9));
      return;
    case LineIcon::BarChart:
      p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 13.5));
      p.drawLine(QPointF(4.5, 12), QPointF(4.5, 8));
      p.drawLine(QPointF(8, 12), QPointF(8, 3.5));
      p.drawLine(QPointF(11.5, 12), QPointF(11.5, 6));
      return;
    case LineIcon::OpenOut:
      // The frame is left open between (7, 3.5) and (12.5, 9), so that the arrow can leave through
      // its upper right corner.
      p.drawPolyline(QPolygonF({QPointF(7, 3.5), QPointF(3.5, 3.5), QPointF(3.5, 12.5),
                                QPointF(12.5, 12.5), QPointF(12.5, 9)}));
      p.drawLine(QPointF(8, 8), QPointF(13, 3));
      p.drawPolyline(QPolygonF({QPointF(9.5, 3), QPointF(13, 3), QPointF(13, 6.5)}));
      return;
    case LineIcon::Question:
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      // A negative span runs clockwise: 250 degrees on from 160 is -90, the lowest point of the
      // circle around (8, 6). That is (8, 8.5), where the stem begins.
      p.drawArc(QRectF(5.5, 3.5, 5, 5), 160 * 16, -250 * 16);
      p.drawLine(QPointF(8, 8.5), QPointF(8, 10));
      // A point takes the shape of the pen's round cap: a dot 1.4 units across.
      p.drawPoint(QPointF(8, 12));
      return;
    case LineIcon::Bell:
      // A polyline does not close itself, so the first point is repeated at the end to draw the
      // lower rim.
      p.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(4.5, 10), QPointF(4.5, 7), QPointF(6, 4),
                                QPointF(8, 3), QPointF(10, 4), QPointF(11.5, 7), QPointF(11.5, 10),
                                QPointF(13, 12), QPointF(3, 12)}));
      p.drawLine(QPointF(7, 14), QPointF(9, 14));
      return;
    case LineIcon::Mail:
      p.drawRect(QRectF(2.5, 4.5, 11, 8));
      p.drawPolyline(QPolygonF({QPointF(2.5, 4.5), QPointF(8, 9), QPointF(13.5, 4.5)}));
      return;
    case LineIcon::Error:
      p.drawEllipse(QPointF(8, 8), 6, 6);
      p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
      p.drawPoint(QPointF(8, 11.5));
      return;
    case LineIcon::MailForward:
      // The envelope's outline stops short at the lower right, which leaves room for the arrow
      // drawn last.
      p.drawPolyline(QPolygonF({QPointF(9.5, 12.5), QPointF(1.5, 12.5), QPointF(1.5, 3.5),
                                QPointF(12.5, 3.5), QPointF(12.5, 7)}));
      p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(7, 8), QPointF(12.5, 3.5)}));
      p.drawLine(QPointF(10, 11.5), QPointF(14.5, 11.5));
      p.drawPolyline(QPolygonF({QPointF(12.5, 9.5), QPointF(14.5, 11.5), QPointF(12.5, 13.5)}));
      return;
    case LineIcon::MailOut:
      p.drawPolygon(
          QPolygonF({QPointF(1.5, 7.5), QPointF(14.5, 1.5), QPointF(11, 14.5), QPointF(7.5, 9.5)}));
      p.drawLine(QPointF(7.5, 9.5), QPointF(14.5, 1.5));
      return;
    case LineIcon::MailRead:
      p.drawPolygon(QPolygonF({QPointF(2.5, 6.5), QPointF(8, 2.5), QPointF(13.5, 6.5),
                               QPointF(13.5, 13.5), QPointF(2.5, 13.5)}));
      p.drawPolyline(QPolygonF({QPointF(2.5, 6.5), QPointF(8, 10.5), QPointF(13.5, 6.5)}));
      return;
    case LineIcon::Speech:
      p.drawPolygon(
          QPolygonF({QPointF(2.5, 3), QPointF(13.5, 3), QPointF(13.5, 10.5), QPointF(7, 10.5),
                     QPointF(4, 13.5), QPointF(4, 10.5), QPointF(2.5, 10.5)}));
      return;
    case LineIcon::CheckCircle:
      p.drawEllipse(QPointF(8, 8), 6, 6);
      p.drawPolyline(QPolygonF({QPointF(5.2, 8.2), QPointF(7.2, 10.2), QPointF(10.8, 6.2)}));
      return;
    case LineIcon::Block:
      p.drawEllipse(QPointF(8, 8), 6, 6);
      // Both ends lie almost on the circle: 8 - 6 * 0.707 is about 3.76.
      p.drawLine(QPointF(3.8, 3.8), QPointF(12.2, 12.2));
      return;
    case LineIcon::Hourglass:
      p.drawLine(QPointF(4, 2), QPointF(12, 2));
      p.drawLine(QPointF(4, 14), QPointF(12, 14));
      p.drawPolygon(QPolygonF({QPointF(5, 2), QPointF(11, 2), QPointF(8, 8)}));
      p.drawPolygon(QPolygonF({QPointF(8, 8), QPointF(11, 14), QPointF(5, 14)}));
      return;
    case LineIcon::Play:
      p.drawEllipse(QPointF(8, 8), 6, 6);
      // The corners average to (8, 8), so the triangle looks centred in the circle although its
      // box is not.
      p.drawPolygon(QPolygonF({QPointF(6.5, 5.2), QPointF(11, 8), QPointF(6.5, 10.8)}));
      return;
    case LineIcon::Bolt:
      p.drawPolygon(QPolygonF({QPointF(9.5, 1.5), QPointF(3.5, 9), QPointF(7.5, 9),
                               QPointF(6.5, 14.5), QPointF(12.5, 7), QPointF(8.5, 7)}));
      return;
    case LineIcon::Pencil:
      p.drawPolygon(QPolygonF({QPointF(10.5, 2.5), QPointF(13.5, 5.5), QPointF(5.5, 13.5),
                               QPointF(2.5, 13.5), QPointF(2.5, 10.5)}));
      p.drawLine(QPointF(9, 4), QPointF(12, 7));
      return;
    case LineIcon::AddBox:
      p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
      p.drawLine(QPointF(8, 5), QPointF(8, 11));
      p.drawLine(QPointF(5, 8), QPointF(11, 8));
      return;
    case LineIcon::Circle:
      p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
      return;
    case LineIcon::Robot:
      p.drawRoundedRect(QRectF(3, 5, 10, 8), 2, 2);
      p.drawLine(QPointF(8, 5), QPointF(8, 2.5));
      p.drawPoint(QPointF(8, 2));
      p.drawPoint(QPointF(6, 8.5));
      p.drawPoint(QPointF(10, 8.5));
      p.drawLine(QPointF(6.5, 11), QPointF(9.5, 11));
      return;
    case LineIcon::Forward:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      // The mirror image of Back about x = 8; a change to one needs the same in the other to keep
      // them a pair.
      p.drawPolyline(QPolygonF({QPointF(9, 4), QPointF(13, 8), QPointF(9, 12)}));
      return;
    case LineIcon::Home:
      p.drawPolyline(QPolygonF({QPointF(2, 8), QPointF(8, 2.5), QPointF(14, 8)}));
      // The walls start at y = 7, just below the roof, which is at about 6.6 there.
      p.drawPolyline(
          QPolygonF({QPointF(3.5, 7), QPointF(3.5, 13.5), QPointF(12.5, 13.5), QPointF(12.5, 7)}));
      p.drawPolyline(QPolygonF(
          {QPointF(6.5, 13.5), QPointF(6.5, 9.5), QPointF(9.5, 9.5), QPointF(9.5, 13.5)}));
      return;
    case LineIcon::List:
      for (const double y : {4.5, 8.5, 12.5}) {
        p.drawPoint(QPointF(3.5, y));
        p.drawLine(QPointF(6.5, y), QPointF(13.5, y));
      }
      return;
    case LineIcon::Outline:
      p.drawLine(QPointF(2.5, 3.5), QPointF(13.5, 3.5));
      p.drawLine(QPointF(5.5, 6.5), QPointF(13.5, 6.5));
      p.drawLine(QPointF(5.5, 9.5), QPointF(11.5, 9.5));
      p.drawLine(QPointF(2.5, 12.5), QPointF(10, 12.5));
      return;
    case LineIcon::History:
      // Clockwise by 300 degrees from 160, which leaves a gap of 60 at the lower left. The arc
      // starts at about (2.8, 6.1), the tip of the arrowhead drawn next, so the two have to be
      // moved together.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 160 * 16, -300 * 16);
      p.drawPolyline(QPolygonF({QPointF(1.5, 4), QPointF(2.8, 6.1), QPointF(5, 5)}));
      p.drawPolyline(QPolygonF({QPointF(8, 5), QPointF(8, 8), QPointF(10.5, 9.5)}));
      return;
    case LineIcon::Folder:
      p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5.5),
                               QPointF(14.5, 5.5), QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
      p.drawLine(QPointF(1.5, 7.5), QPointF(14.5, 7.5));
      return;
    case LineIcon::Graph:
      p.drawEllipse(QPointF(4, 4), 2, 2);
      p.drawEllipse(QPointF(12, 6), 2, 2);
      p.drawEllipse(QPointF(6, 12.5), 2, 2);
      // The links stop about 2.1 from each centre, at the rim of the nodes of radius 2: the nodes
      // are not filled, so a link drawn to a centre would show inside.
      p.drawLine(QPointF(6, 4.5), QPointF(10, 5.5));
      p.drawLine(QPointF(4.6, 6), QPointF(5.4, 10.5));
      p.drawLine(QPointF(10.5, 7.5), QPointF(7.5, 11));
      return;
    case LineIcon::Fit:
      p.drawPolyline(QPolygonF({QPointF(2.5, 6), QPointF(2.5, 2.5), QPointF(6, 2.5)}));
      p.drawPolyline(QPolygonF({QPointF(10, 2.5), QPointF(13.5, 2.5), QPointF(13.5, 6)}));
      p.drawPolyline(QPolygonF({QPointF(13.5, 10), QPointF(13.5, 13.5), QPointF(10, 13.5)}));
      p.drawPolyline(QPolygonF({QPointF(6, 13.5), QPointF(2.5, 13.5), QPointF(2.5, 10)}));
      return;
    case LineIcon::Arrange:
      for (const double x : {2.5, 9.0}) {
        for (const double y : {2.5, 9.0}) p.drawRect(QRectF(x, y, 4.5, 4.5));
      }
      return;
    case LineIcon::Info:
      p.drawEllipse(QPointF(8, 8), 6, 6);
      // Error turned upside down: each y here is 16 less the one there.
      p.drawPoint(QPointF(8, 4.5));
      p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
      return;
  }
}

}  // namespace

// `size` is the icon's side in device-independent pixels. At 14 the pixmap is 28 by 28, the scale
// 0.875, and the pen comes out about 1.2 units wide, so strokes thin in step with the shape.
QIcon lineIcon(LineIcon kind, const QColor& color, int size) {
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap's pixels are undefined until filled; without this the background would not be
  // clear.
  pixmap.fill(Qt::transparent);
  // Set before the painter opens, which takes the ratio over: from then on it draws in units of
  // `size`, not of twice that.
  pixmap.setDevicePixelRatio(2);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.scale(size / 16.0, size / 16.0);
  QPen pen(color, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  // Without a brush the boxes, circles and polygons stay outlines.
  painter.setBrush(Qt::NoBrush);
  draw(painter, kind);
  // Painting has to end before the pixmap is handed on to the icon.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace corvanta::detail
