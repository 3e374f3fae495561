/*
 * Shows nodes joined by right-angled links on a large scene and reports what a person does there
 * through the callbacks in `events`. The scene owns the items, while _nodes and _links find them
 * by id, so all three must be emptied together, as clear does. A press on an output port draws a
 * dashed line until the release, which reports the wanted link but adds none; that takes a call of
 * addLink. A moved node calls back into nodeMoved, which routes its links again. _quiet holds
 * selection reports back while the code itself changes the selection.
 */
#include "node_canvas.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPathStroker>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGraphicsPathItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvanta::detail {
namespace {

constexpr double kGridStep = 24;
// How far a line runs straight out of a port before it turns.
constexpr double kLead = 18;
// How much of the scene the view may scroll over.
constexpr double kSceneReach = 100000;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 2.0;

// A path from an output port (leaving to the right) to an input port
// (entered from the left), with right angles only.
QPainterPath elbow(QPointF from, QPointF to) {
  QPainterPath path(from);
  // With room for both leads the path crosses over half way: (0, 0) to (100, 40) runs by (50, 0)
  // and (50, 40). Otherwise it loops round: (100, 0) to (0, 40) runs by (118, 0), (118, 20), (-18,
  // 20) and (-18, 40), so it still leaves to the right and enters from the left.
  if (to.x() - from.x() >= 2 * kLead) {
    const double middle = (from.x() + to.x()) / 2;
    path.lineTo(middle, from.y());
    path.lineTo(middle, to.y());
  } else {
    const double across = (from.y() + to.y()) / 2;
    path.lineTo(from.x() + kLead, from.y());
    path.lineTo(from.x() + kLead, across);
    path.lineTo(to.x() - kLead, across);
    path.lineTo(to.x() - kLead, to.y());
  }
  path.lineTo(to);
  return path;
}

}  // namespace

// The line of one link. It does not follow its nodes by itself: addLink and nodeMoved call route
// with scene points. Colours are fetched through _scheme at each paint, so a changed scheme shows
// at the next one.
class LinkItem final : public QGraphicsPathItem {
 public:
  LinkItem(CanvasLink ends, bool strong, std::function<const ColorScheme&()> scheme)
      : _ends(std::move(ends)), _strong(strong), _scheme(std::move(scheme)) {
    setFlag(ItemIsSelectable);
    setZValue(0);
  }
  const CanvasLink& ends() const { return _ends; }
  void route(QPointF from, QPointF to) { setPath(elbow(from, to)); }

  QPainterPath shape() const override {
    QPainterPathStroker stroker;
    // Ten units wide, so a thin line is easy to hit. boundingRect is taken from this shape and so
    // also covers the widest pen used in paint, 4.
    stroker.setWidth(10);
    return stroker.createStroke(path());
  }
  QRectF boundingRect() const override { return shape().boundingRect(); }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    const ColorScheme& scheme = _scheme();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    if (isSelected()) {
      painter->setPen(QPen(scheme.amber, _strong ? 4 : 3.5));
      painter->drawPath(path());
      return;
    }
    painter->setPen(_strong ? QPen(scheme.primary, 2) : QPen(scheme.outline, 1.5));
    painter->drawPath(path());
  }

 private:
  CanvasLink _ends;
  bool _strong;
  std::function<const ColorScheme&()> _scheme;
};

NodeCanvas::NodeCanvas(QWidget* parent) : QGraphicsView(parent) {
  auto* scene = new QGraphicsScene(this);
  scene->setSceneRect(-kSceneReach, -kSceneReach, 2 * kSceneReach, 2 * kSceneReach);
  // Items come and go with each build; no index to keep up.
  scene->setItemIndexMethod(QGraphicsScene::NoIndex);
  setScene(scene);
  setRenderHint(QPainter::Antialiasing);
  setDragMode(QGraphicsView::RubberBandDrag);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With no anchor of its own the view leaves the position to setView, which wheelEvent needs to
  // keep its point in place.
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::ClickFocus);
  QObject::connect(scene, &QGraphicsScene::selectionChanged, this, [this] { onSelection(); });
}

NodeCanvas::~NodeCanvas() {
  // The scene's items call back into the maps while it goes.
  _quiet = true;
  // The scene is a child of the view and so is deleted after this class's members are gone.
  QObject::disconnect(scene(), nullptr, this, nullptr);
  for (auto& [id, node] : _nodes) node->moved = nullptr;
}

const ColorScheme& NodeCanvas::scheme() const { return Ledger::schemeOf(*this); }

void NodeCanvas::clear() {
  _quiet = true;
  // Deleted before scene()->clear(), which would delete it too and leave _drawn dangling.
  delete _drawn;
  _drawn = nullptr;
  for (auto& [id, node] : _nodes) node->moved = nullptr;
  scene()->clear();
  _nodes.clear();
  _links.clear();
  _quiet = false;
}

int NodeCanvas::addNode(NodeLook look, QPointF at) {
  // Nodes and links draw from one counter, and clear does not reset it, so ids from before a clear
  // do not come to name new items.
  const int id = _nextId++;
  auto* node =
      new NodeItem(id, std::move(look), [this]() -> const ColorScheme& { return scheme(); });
  node->setPos(at);
  // Attached after setPos, so placing a new node does not count as a move.
  node->moved = [this](int moved) { nodeMoved(moved); };
  node->doubleClicked = [this](int clicked) {
    if (events.doubleClicked) events.doubleClicked(clicked);
  };
  scene()->addItem(node);
  _nodes.emplace(id, node);
  return id;
}

std::optional<int> NodeCanvas::addLink(int from, const std::string& port, int to) {
  NodeItem* start = node(from);
  NodeItem* end = node(to);
  // A link needs two different nodes and a known port of the first; otherwise nothing is added and
  // no id is used up.
  if (start == nullptr || end == nullptr || from == to) return std::nullopt;
  const std::optional<QPointF> out = start->port(port);
  if (!out) return std::nullopt;
  const int id = _nextId++;
  auto* link = new LinkItem(CanvasLink{from, port, to}, start->strongPort(port),
                            [this]() -> const ColorScheme& { return scheme(); });
  link->setData(0, QString::fromStdString("link " + start->look().name + "." + port));
  link->route(start->mapToScene(*out), end->mapToScene(*end->port(kInPort)));
  scene()->addItem(link);
  _links.emplace(id, link);
  return id;
}

std::vector<int> NodeCanvas::nodes() const {
  std::vector<int> ids;
  ids.reserve(_nodes.size());
  for (const auto& [id, node] : _nodes) ids.push_back(id);
  return ids;
}

NodeItem* NodeCanvas::node(int id) const {
  const auto found = _nodes.find(id);
  return found == _nodes.end() ? nullptr : found->second;
}

std::optional<CanvasLink> NodeCanvas::link(int id) const {
  const auto found = _links.find(id);
  if (found == _links.end()) return std::nullopt;
  return found->second->ends();
}

std::set<int> NodeCanvas::selectedNodes() const {
  std::set<int> ids;
  for (const auto& [id, node] : _nodes)
    if (node->isSelected()) ids.insert(id);
  return ids;
}

std::set<int> NodeCanvas::selectedLinks() const {
  std::set<int> ids;
  for (const auto& [id, link] : _links)
    if (link->isSelected()) ids.insert(id);
  return ids;
}

void NodeCanvas::selectOnly(const std::set<int>& nodes) {
  // The earlier value is put back at the end instead of false, so this can be called where reports
  // are already held back. Ids that name no node are skipped.
  const bool was = _quiet;
  _quiet = true;
  scene()->clearSelection();
  for (const int id : nodes)
    if (NodeItem* item = node(id)) item->setSelected(true);
  _quiet = was;
}

double NodeCanvas::zoom() const { return transform().m11(); }

void NodeCanvas::setView(QPointF centre, double zoom) {
  setTransform(QTransform::fromScale(zoom, zoom));
  centerOn(centre);
}

QGraphicsItem* NodeCanvas::item(const std::string& key) const {
  const QString wanted = QString::fromStdString(key);
  for (QGraphicsItem* each : scene()->items())
    if (each->data(0).toString() == wanted) return each;
  return nullptr;
}

void NodeCanvas::drawBackground(QPainter* painter, const QRectF& rect) {
  const ColorScheme& colours = scheme();
  painter->fillRect(rect, colours.surface);
  // A pen of width 0 is cosmetic in Qt: a dot stays one pixel at any zoom.
  painter->setPen(QPen(colours.outlineVariant, 0));
  const double left = std::floor(rect.left() / kGridStep) * kGridStep;
  const double top = std::floor(rect.top() / kGridStep) * kGridStep;
  // A sparse grid of dots: one per step while zoomed in, fewer when out.
  const double step = zoom() < 0.5 ? kGridStep * 2 : kGridStep;
  for (double x = left; x < rect.right(); x += step)
    for (double y = top; y < rect.bottom(); y += step) painter->drawPoint(QPointF(x, y));
}

void NodeCanvas::nodeMoved(int id) {
  // Lets the release that ends a drag report it once, rather than at each step.
  _moved = true;
  NodeItem* moved = node(id);
  for (auto& [linkId, link] : _links) {
    const CanvasLink& ends = link->ends();
    if (ends.from != id && ends.to != id) continue;
    NodeItem* start = ends.from == id ? moved : node(ends.from);
    NodeItem* end = ends.to == id ? moved : node(ends.to);
    link->route(start->mapToScene(*start->port(ends.port)), end->mapToScene(*end->port(kInPort)));
  }
}

void NodeCanvas::onSelection() {
  if (_quiet || _drawn != nullptr) return;
  if (events.selectionChanged) events.selectionChanged();
}

NodeItem* NodeCanvas::nodeAt(QPointF scenePoint) const {
  // items() lists the topmost first, so where nodes overlap the upper one is found; links are
  // passed over.
  for (QGraphicsItem* each : scene()->items(scenePoint))
    if (auto* found = dynamic_cast<NodeItem*>(each)) return found;
  return nullptr;
}

void NodeCanvas::mousePressEvent(QMouseEvent* event) {
  _moved = false;
  if (event->button() == Qt::LeftButton) {
    const QPointF at = mapToScene(event->position().toPoint());
    if (NodeItem* start = nodeAt(at)) {
      if (std::optional<std::string> port = start->outputAt(start->mapFromScene(at))) {
        setFocus(Qt::MouseFocusReason);
        _drawFrom = start->id();
        _drawPort = *port;
        _drawn = new QGraphicsPathItem;
        _drawn->setData(0, QStringLiteral("drawn-link"));
        _drawn->setPen(QPen(scheme().primary, 1.5, Qt::DashLine));
        _drawn->setZValue(2);
        scene()->addItem(_drawn);
        _drawn->setPath(elbow(start->mapToScene(*start->port(*port)), at));
        // The base class does not see this press, so drawing a link neither drags the node nor
        // starts a rubber band.
        event->accept();
        return;
      }
    }
  }
  QGraphicsView::mousePressEvent(event);
}

void NodeCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (_drawn == nullptr) return QGraphicsView::mouseMoveEvent(event);
  NodeItem* start = node(_drawFrom);
  if (start == nullptr) return;
  _drawn->setPath(
      elbow(start->mapToScene(*start->port(_drawPort)), mapToScene(event->position().toPoint())));
  event->accept();
}

void NodeCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (_drawn != nullptr) {
    endDrawing(mapToScene(event->position().toPoint()));
    event->accept();
    return;
  }
  QGraphicsView::mouseReleaseEvent(event);
  if (_moved && event->button() == Qt::LeftButton) {
    _moved = false;
    if (events.dragged) events.dragged();
  }
}

void NodeCanvas::endDrawing(QPointF scenePoint) {
  // The line goes before the callback runs: onSelection stays silent while _drawn is set, and a
  // callback that calls clear finds nothing left to delete.
  delete _drawn;
  _drawn = nullptr;
  NodeItem* target = nodeAt(scenePoint);
  // A line dropped on nothing, or back on its own node, is no link.
  if (target == nullptr || target->id() == _drawFrom) return;
  if (events.linkDrawn) events.linkDrawn(_drawFrom, _drawPort, target->id());
}

void NodeCanvas::keyPressEvent(QKeyEvent* event) {
  // The key is reported, not acted on: what is removed is up to the callback. It is consumed even
  // when no callback is set.
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    event->accept();
    if (events.deleteKey) events.deleteKey();
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

void NodeCanvas::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) return QGraphicsView::wheelEvent(event);
  // A usual wheel notch of 120 multiplies the zoom by about 1.2, and one back divides it by the
  // same, within the limits.
  const double factor = std::pow(1.0015, event->angleDelta().y());
  const double wanted = std::clamp(zoom() * factor, kMinZoom, kMaxZoom);
  // The point under the pointer stays under it.
  const QPointF under = mapToScene(event->position().toPoint());
  const QPointF centre = mapToScene(viewport()->rect().center());
  // The distance from pointer to centre shrinks as the zoom grows. From zoom 1 to 2 with the
  // pointer at 100 and the centre at 0, the new centre is 100 + (0 - 100) * 0.5 = 50, and the
  // pointer is still 100 pixels from it.
  setView(under + (centre - under) * (zoom() / wanted), wanted);
  event->accept();
}

}  // namespace corvanta::detail
