#pragma once
// One entity's box in the model graph, as a scene item of the node canvas:
// a header with the entity's name and kind, a thin strip that carries the
// "in" port, a row per field (name at the left, type text at the right, a
// port dot at the right edge of each link field) and a last row "link to…"
// with the "+" port. The item draws itself; its ports are points in its own
// coordinates.
//
// Threading: the GUI thread.

#include <QtWidgets/QGraphicsItem>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_app/theme.h"

namespace corvanta::detail {

inline constexpr double kNodeWidth = 230;
inline constexpr double kNodeRowHeight = 24;
inline constexpr double kNodeHeaderHeight = 34;
inline constexpr double kNodeStripHeight = 14;
inline constexpr double kPortRadius = 4;
// The port of every node that links arrive at, and the one new links
// leave from.
inline constexpr const char* kInPort = "in";
inline constexpr const char* kNewLinkPort = "+";

struct NodeRow {
  // The field's name; a link field's port has that id.
  std::string name;
  // Drawn with "*" after the name.
  bool required = false;
  std::string typeText;
  // A link field: its row ends in a port named after the field.
  bool link = false;
  // Required, or line items: drawn in the primary colour.
  bool strong = false;
};

// What a node shows.
struct NodeLook {
  // The element key's part and the header's text.
  std::string name;
  // The kind at the header's right ("line of invoice", "master").
  std::string tag;
  std::vector<NodeRow> rows;
};

class NodeItem final : public QGraphicsItem {
 public:
  // `scheme` gives the colours at each paint; it must outlive the item.
  NodeItem(int id, NodeLook look, std::function<const ColorScheme&()> scheme);

  int id() const { return _id; }
  const NodeLook& look() const { return _look; }
  // (rows + 1) × 24 + 48.
  double height() const;
  // A port's centre in item coordinates, or none for a port the node lacks.
  std::optional<QPointF> port(const std::string& id) const;
  // The output port whose dot lies under the item point, if any.
  std::optional<std::string> outputAt(const QPointF& point) const;
  // Whether the port is drawn strong.
  bool strongPort(const std::string& id) const;

  // Called with the node's id when its position changed.
  std::function<void(int)> moved;
  // Called with the node's id when it is double-clicked.
  std::function<void(int)> doubleClicked;

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  void paintHeader(QPainter& painter, const ColorScheme& scheme) const;
  void paintBody(QPainter& painter, const ColorScheme& scheme) const;

  int _id;
  NodeLook _look;
  std::function<const ColorScheme&()> _scheme;
};

}  // namespace corvanta::detail
