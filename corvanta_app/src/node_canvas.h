#pragma once
// NodeCanvas: the node editor the model graph is drawn on, over
// QGraphicsView. It holds nodes (NodeItem) and links from a node's output
// port to another node's "in" port, drawn with right angles; it pans (the
// wheel), zooms (Ctrl and the wheel), selects (a click, Shift for more, a
// rectangle dragged on the background) and moves nodes, and lets the person
// draw a line from an output port onto another node. It never changes what
// it shows by itself on such a line: it reports it, and its owner decides.
//
// Scene items carry their element keys in data(0): "node <name>" and
// "link <name>.<port>" (the node's name and the link's output port).
//
// Events arrive in order of occurrence, after the canvas has handled the
// input that caused them; ids stay valid until clear().
//
// Threading: the GUI thread.

#include <QtWidgets/QGraphicsView>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvanta_app/theme.h"
#include "graph_node.h"

class QGraphicsPathItem;

namespace corvanta::detail {

class LinkItem;

struct CanvasEvents {
  // A line drawn from a node's output port onto another node.
  std::function<void(int from, const std::string& port, int to)> linkDrawn;
  // The set of selected nodes changed (by the person).
  std::function<void()> selectionChanged;
  std::function<void(int node)> doubleClicked;
  // Nodes were dragged to new places (once, when the drag ends).
  std::function<void()> dragged;
  // Delete or Backspace.
  std::function<void()> deleteKey;
};

struct CanvasLink {
  int from = 0;
  std::string port;
  int to = 0;
};

class NodeCanvas final : public QGraphicsView {
 public:
  explicit NodeCanvas(QWidget* parent);
  ~NodeCanvas() override;

  CanvasEvents events;

  // Removes every node and link.
  void clear();
  // Adds a node at a scene position; answers its id.
  int addNode(NodeLook look, QPointF at);
  // Adds a link from the port of one node to another's "in" port; none when
  // both ends are the same node or a node or port is missing.
  std::optional<int> addLink(int from, const std::string& port, int to);

  std::vector<int> nodes() const;
  NodeItem* node(int id) const;
  std::optional<CanvasLink> link(int id) const;
  std::set<int> selectedNodes() const;
  std::set<int> selectedLinks() const;
  // Changes the selection without reporting it.
  void selectOnly(const std::set<int>& nodes);

  // The scale (1 = 100%) and the scene point at the viewport's centre.
  double zoom() const;
  void setView(QPointF centre, double zoom);
  // The scene item with that key, or null.
  QGraphicsItem* item(const std::string& key) const;
  // The line being drawn from a port, while the person draws one.
  QGraphicsPathItem* drawnLine() const { return _drawn; }

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const ColorScheme& scheme() const;
  void nodeMoved(int id);
  void onSelection();
  NodeItem* nodeAt(QPointF scenePoint) const;
  void endDrawing(QPointF scenePoint);

  std::map<int, NodeItem*> _nodes;
  std::map<int, LinkItem*> _links;
  int _nextId = 1;
  bool _quiet = false;
  bool _moved = false;
  // The line being drawn: its start node and port.
  QGraphicsPathItem* _drawn = nullptr;
  int _drawFrom = 0;
  std::string _drawPort;
};

}  // namespace corvanta::detail
