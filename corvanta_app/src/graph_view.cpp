/*
 * Shows the model as nodes and links on a canvas and turns what the user does there into model
 * changes. rebuild() fills the canvas from the model and the stored layout, and onStore() repeats
 * that only when the model's shape differs. Node ids hold for one build, so _nodeOf and _entityOf
 * translate between them and entity names. Drags are saved after a delay, while edits pass through
 * a dialog to apply(), which then tells the store. Callbacks that answer later hold a QPointer,
 * since the view may be gone by then.
 */
#include "corvanta_app/graph_view.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/exception_text.h"
#include "base/log.h"
#include "consent_batch.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/graph.h"
#include "corvanta_core/op_call.h"
#include "graph_dialogs.h"
#include "graph_looks.h"
#include "node_canvas.h"

namespace corvanta {
namespace {

constexpr int kFitAttempts = 10;
constexpr double kFitMargin = 40;
constexpr double kMinFitZoom = 0.25;
constexpr double kMaxFitZoom = 1.0;

// To be called from within a catch block, as it takes its text from the exception being handled.
void logFailure(const char* what) {
  base::logger("corvanta.app")->warn("{}: {}", what, base::exceptionText(std::current_exception()));
}

// Runs `then` after the next frame, unless `widget` went away meanwhile.
template <typename Then>
void afterFrame(QWidget* widget, Then then) {
  QTimer::singleShot(0, widget, std::move(then));
}

}  // namespace

GraphView::GraphView(AppStore& store, base::RunLoop& loop, std::optional<std::string> selected,
                     GraphViewOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _loop(loop),
      _options(std::move(options)),
      _selected(std::move(selected)) {
  setObjectName("outline-graph-view");
  // With a default set here, apply() can call the consent function without testing it.
  if (!_options.consent) _options.consent = confirmConsent;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _canvas = new detail::NodeCanvas(this);
  _canvas->setObjectName("graph-canvas");
  column->addWidget(_canvas);
  _canvas->events.linkDrawn = [this](int from, const std::string& port, int to) {
    onLinkDrawn(from, port, to);
  };
  _canvas->events.selectionChanged = [this] { onSelection(); };
  _canvas->events.doubleClicked = [this](int node) {
    if (std::optional<std::string> entity = entityOf(node); entity && _options.open)
      _options.open(*entity);
  };
  _canvas->events.dragged = [this] { onDragged(); };
  _canvas->events.deleteKey = [this] { deleteSelected(); };
  _listener = _store.listen([this] { onStore(); });
}

GraphView::~GraphView() {
  // The canvas is a child widget, deleted by the base class after the view's own members are gone.
  // Clearing the events first keeps it from calling into them.
  _canvas->events = {};
  // A drag made just before closing is still waiting for its timer. The timer's callback uses this
  // view, so it is cancelled and the save done now, while the canvas still exists. The exception
  // is caught because it must not leave a destructor.
  if (_saveTimer) {
    _loop.cancel(*_saveTimer);
    _saveTimer.reset();
    try {
      savePositions();
    } catch (...) {
      // The engine may be closing with the page.
      logFailure("the graph's positions could not be kept");
    }
  }
  // The listener captures `this` and must not stay in the store after the view.
  if (_listener) _store.unlisten(*_listener);
}

const AppModel& GraphView::model() {
  ModelView& view = _store.app();
  view.refresh();
  return view.model();
}

void GraphView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Changes made while the view was hidden show now.
  if (!_built) return rebuild();
  onStore();
}

void GraphView::rebuild() {
  ModelView& view = _store.app();
  const AppModel& current = model();
  _shape = shapeOf(current);
  _shapeGeneration = view.modelGeneration();
  _canvas->clear();
  // The old ids mean nothing once the canvas is cleared, so both maps are emptied along with it
  // and filled together below.
  _nodeOf.clear();
  _entityOf.clear();
  std::map<std::string, GraphPoint> placed;
  for (const auto& [name, at] : view.layout()) placed.emplace(name, GraphPoint{at.x, at.y});
  std::map<std::string, GraphPoint> places;
  for (GraphPlacement& placement : graphLayout(current, placed))
    places.emplace(std::move(placement.entity), placement.at);
  for (const Entity& entity : current.entities) {
    // An entity for which the layout gave no place gets a default point here instead of failing.
    const GraphPoint at = places[entity.name];
    const int node = _canvas->addNode(detail::nodeLook(current, entity), QPointF(at.x, at.y));
    _nodeOf.emplace(entity.name, node);
    _entityOf.emplace(node, entity.name);
  }
  for (const GraphEdge& edge : modelEdges(current)) {
    const auto from = _nodeOf.find(edge.from);
    const auto to = _nodeOf.find(edge.to);
    // A link of an entity to itself keeps its port and draws no line.
    if (from != _nodeOf.end() && to != _nodeOf.end())
      (void)_canvas->addLink(from->second, edge.field, to->second);
  }
  _built = true;
  // Numbers this build, so that the callback below gives up when another rebuild came before it
  // ran and leaves the work to that one's callback.
  ++_builds;
  QPointer<GraphView> alive(this);
  afterFrame(this, [alive, build = _builds] {
    if (!alive || !alive->isVisible() || build != alive->_builds) return;
    // Only the first build shown is fitted; later ones leave the zoom and scroll position the user
    // chose.
    if (!alive->_fitted) {
      alive->_fitted = true;
      alive->fit();
    }
    // The nodes are new, so the remembered selection has to be put on them again.
    alive->select(alive->_selected);
  });
}

void GraphView::onStore() {
  // A hidden view does no work for store changes; showEvent() catches up.
  if (!_built || !isVisible()) return;
  ModelView& view = _store.app();
  view.refresh();
  // The same model object has the same shape.
  if (_shapeGeneration == view.modelGeneration()) return;
  _shapeGeneration = view.modelGeneration();
  // A new generation may still have the same shape. Then the nodes stay, along with positions that
  // were dragged but not yet saved.
  if (shapeOf(view.model()) != _shape) rebuild();
}

std::optional<std::string> GraphView::entityOf(int node) const {
  const auto found = _entityOf.find(node);
  if (found == _entityOf.end()) return std::nullopt;
  return found->second;
}

void GraphView::select(const std::optional<std::string>& entity) {
  // Remembered even before the first build, whose callback then applies it. An unknown name
  // selects nothing.
  _selected = entity;
  if (!_built) return;
  std::set<int> wanted;
  if (entity) {
    const auto found = _nodeOf.find(*entity);
    if (found != _nodeOf.end()) wanted.insert(found->second);
  }
  // Stops here when the canvas already agrees, so a host that answers `selected` by calling
  // select() does not set the same selection again.
  if (_canvas->selectedNodes() == wanted) return;
  _canvas->selectOnly(wanted);
}

void GraphView::onSelection() {
  const std::set<int> nodes = _canvas->selectedNodes();
  std::optional<std::string> entity;
  // Only a single selected node names an entity; with none or several the host is told none.
  if (nodes.size() == 1) entity = entityOf(*nodes.begin());
  _selected = entity;
  if (_options.selected) _options.selected(entity);
}

void GraphView::onDragged() {
  // Each drag starts the delay anew, so several drags in a row are saved once, kSaveDelay after
  // the last.
  if (_saveTimer) _loop.cancel(*_saveTimer);
  _saveTimer = _loop.startTimer(kSaveDelay, [this] {
    // Forgotten before saving, so that neither the destructor nor the next drag takes a timer that
    // has already fired for a waiting one.
    _saveTimer.reset();
    try {
      savePositions();
    } catch (...) {
      logFailure("the graph's positions could not be kept");
      say(base::exceptionText(std::current_exception()));
    }
  });
}

void GraphView::savePositions() {
  if (!_built) return;
  std::vector<std::pair<std::string, LayoutPoint>> positions;
  positions.reserve(_entityOf.size());
  // Writes the place of each node, not only of the dragged one, so places the layout chose become
  // stored ones too.
  for (const auto& [node, entity] : _entityOf) {
    const QPointF at = _canvas->node(node)->pos();
    positions.emplace_back(entity, LayoutPoint{at.x(), at.y()});
  }
  ModelView& view = _store.app();
  view.setLayout(positions);
}

double GraphView::zoom() const { return _canvas->zoom(); }

std::optional<QPointF> GraphView::position(const std::string& entity) const {
  const auto found = _nodeOf.find(entity);
  if (found == _nodeOf.end()) return std::nullopt;
  return _canvas->node(found->second)->pos();
}

QGraphicsItem* GraphView::item(const std::string& key) const { return _canvas->item(key); }

void GraphView::fit() { fitTry(0); }

void GraphView::fitTry(int attempt) {
  if (!_built || _nodeOf.empty() || !isVisible()) return;
  const QSize area = _canvas->viewport()->size();
  // A viewport not laid out yet has no size to fit to. It is tried again after a frame, up to ten
  // times after the first attempt, and then given up.
  if (area.width() <= 0 || area.height() <= 0) {
    if (attempt >= kFitAttempts) return;
    QPointer<GraphView> alive(this);
    afterFrame(this, [alive, attempt] {
      if (alive) alive->fitTry(attempt + 1);
    });
    return;
  }
  QRectF all;
  for (const auto& [node, entity] : _entityOf) {
    detail::NodeItem* item = _canvas->node(node);
    // Starts from a null rectangle, which united() ignores, so the origin is not drawn into the
    // result. The box is measured without its dots; the margin leaves room for them.
    all = all.united(QRectF(item->pos(), QSizeF(detail::kNodeWidth, item->height())));
  }
  all.adjust(-kFitMargin, -kFitMargin, kFitMargin, kFitMargin);
  // The tighter direction decides: an area of 800 × 600 for content of 1600 × 900 gives min(0.5,
  // 0.67) = 0.5. Small content stops at 1.0 instead of being magnified, and very large content at
  // 0.25, where part of it stays outside the view.
  const double zoom = std::clamp(std::min(area.width() / all.width(), area.height() / all.height()),
                                 kMinFitZoom, kMaxFitZoom);
  _canvas->setView(all.center(), zoom);
}

void GraphView::tidy() {
  const AppModel& current = model();
  std::vector<std::pair<std::string, LayoutPoint>> positions;
  // Unlike rebuild(), this hands no stored places to the layout, so hand-made positions do not
  // count.
  for (const GraphPlacement& placement : graphLayout(current))
    positions.emplace_back(placement.entity, LayoutPoint{placement.at.x, placement.at.y});
  // Stored before the canvas is touched, so on failure the user still sees the old arrangement.
  try {
    ModelView& view = _store.app();
    view.setLayout(positions);
  } catch (...) {
    logFailure("the tidied positions could not be kept");
    return say(base::exceptionText(std::current_exception()));
  }
  // An earlier drag's waiting save is dropped only now that the new layout is stored; after a
  // failure above it still runs.
  if (_saveTimer) _loop.cancel(*_saveTimer);
  _saveTimer.reset();
  rebuild();
  QPointer<GraphView> alive(this);
  // rebuild() fits the first time only, so tidying asks for its own fit.
  afterFrame(this, [alive] {
    if (alive) alive->fit();
  });
}

void GraphView::newEntity() {
  QPointer<GraphView> alive(this);
  detail::askNewEntity(this, [alive](const std::string& name, const std::string& kind) {
    if (alive) alive->apply({opCall(OpId::SetEntity, base::Json{{"name", name}, {"kind", kind}})});
  });
}

void GraphView::deleteSelected() {
  if (!_built) return;
  QPointer<GraphView> alive(this);
  const std::set<int> links = _canvas->selectedLinks();
  // A single selected link goes before any selected node. With no link or several, the nodes
  // decide.
  if (links.size() == 1) {
    const std::optional<detail::CanvasLink> link = _canvas->link(*links.begin());
    const std::optional<std::string> entity = link ? entityOf(link->from) : std::nullopt;
    const std::optional<std::string> target = link ? entityOf(link->to) : std::nullopt;
    if (!entity || !target) return;
    // The link is named by its entity and field, as in "invoice.customer". The text is copied into
    // the callback because node and link ids may change with a rebuild before the answer.
    const std::string name = *entity + "." + link->port;
    detail::confirmChange(this, "Remove " + name + "?",
                          "The link from " + *entity + " to " + *target +
                              " goes. Its values are kept in the archive.",
                          "Remove", [alive, name](bool yes) {
                            if (yes && alive)
                              alive->apply({opCall(OpId::Remove, base::Json{{"name", name}})});
                          });
    return;
  }
  const std::set<int> nodes = _canvas->selectedNodes();
  if (nodes.size() != 1) return;
  const std::optional<std::string> entity = entityOf(*nodes.begin());
  if (!entity) return;
  detail::confirmChange(
      this, "Remove " + *entity + "?",
      "The entity goes, with what links to it. Its records are kept in the archive.", "Remove",
      [alive, name = *entity](bool yes) {
        if (!yes || !alive) return;
        alive->apply({opCall(OpId::Remove, base::Json{{"name", name}})});
        // apply() can reach the store's listeners, and one of them may close this view, so `alive`
        // is tested again.
        if (alive && alive->_options.selected) alive->_options.selected(std::nullopt);
      });
}

void GraphView::onLinkDrawn(int from, const std::string& port, int to) {
  const std::optional<std::string> entity = entityOf(from);
  const std::optional<std::string> target = entityOf(to);
  // A line between nodes the model no longer has is dropped.
  if (!entity || !target) return;
  linked(*entity, port, *target);
}

void GraphView::linked(const std::string& entity, const std::string& port,
                       const std::string& target) {
  QPointer<GraphView> alive(this);
  // A line from "+" makes a new field, so its name and options are asked for. A line from any
  // other port points an existing field at another entity.
  if (port == detail::kNewLinkPort) {
    detail::askNewLink(this, entity, target, [alive, entity, target](const detail::NewLink& link) {
      if (!alive) return;
      base::Json args{{"from", entity}, {"to", target}};
      if (!link.field.empty()) args["name"] = link.field;
      args["many"] = link.many;
      args["required"] = link.required;
      alive->apply({opCall(OpId::SetRef, std::move(args))});
    });
    return;
  }
  const Entity* holder = model().entity(entity);
  const Field* field = holder == nullptr ? nullptr : holder->field(port);
  // Nothing to do if the model no longer has the field or it already points at the target.
  if (field == nullptr || field->target == target) return;
  if (field->type == FieldType::Lines)
    return say(entity + "." + port + " holds " + entity +
               "'s line items; it cannot point elsewhere.");
  const std::string name = entity + "." + port;
  // The callback takes copies, `many` among them, because `field` points into the model, which may
  // change before the user answers.
  detail::confirmChange(
      this, "Point " + name + " at " + target + "?",
      "It points at " + field->target.value_or("nothing") + " now. Values that do not match a " +
          target + " are kept in the archive.",
      "Point at " + target, [alive, entity, port, target, many = field->many](bool yes) {
        if (!yes || !alive) return;
        alive->apply(
            {opCall(OpId::SetRef,
                    base::Json{{"from", entity}, {"to", target}, {"name", port}, {"many", many}})});
      });
}

void GraphView::apply(std::vector<OpCall> batch) {
  QPointer<GraphView> alive(this);
  // A view no longer shown asks nothing, and the batch stops there.
  ConsentQuestion ask = [alive](QWidget* context, const std::string& message,
                                std::function<void(bool)> done) {
    if (alive && alive->isVisible()) alive->_options.consent(context, message, std::move(done));
  };
  ModelBatches& batches = _store.app();
  detail::applyWithConsent(
      batches, std::move(batch), this, std::move(ask),
      [alive, &store = _store](const BatchResult& result) {
        // The store is captured by itself, so its listeners hear of the change even when the view
        // is gone. They may also close the view, which is why `alive` is tested after this call.
        store.changed();
        if (!alive || !result.failedAt || result.results.empty()) return;
        const OpResult& last = result.results.back();
        // Declining the consent question says nothing.
        if (last.errorCode() == OpErrorCode::NeedsConsent || !alive->isVisible()) return;
        alive->say(last.text);
      });
}

void GraphView::say(const std::string& text) {
  if (_options.say) _options.say(text);
}

}  // namespace corvanta
