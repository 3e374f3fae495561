#pragma once
// GraphView: the application model as a graph, behind the outline page's
// Graph switch. One node per entity lists its fields; one line per link
// field (ref or lines) runs from the field's port to the linked entity.
// The person creates entities, draws links from "link to…", points a link
// elsewhere by dragging its dot onto another entity, removes the selected
// link or entity with Delete, and arranges the nodes.
//
// Every change of the model is a batch of operations (set_entity, set_ref,
// remove) applied as one turn of the person, with the consent loop; a
// refusal is said and the drawing stays that of the model. Positions are
// stored apart from the model (ModelView::setLayout) 400 ms after a drag
// ends and when the view goes with a save pending; they never make a model
// version. The graph is rebuilt only when the model's shape changes
// (shapeOf), so record edits, polls and label changes rebuild nothing.
//
// Element keys: "outline-graph-view" (the view), "graph-canvas" (the
// drawing), its scene items by data(0):
// "node <entity>", "link <entity>.<field>"; the dialogs' keys
// (src/graph_dialogs.h).
//
// Threading: the GUI thread, which drives the run loop. The store and the
// loop must outlive the view.

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/store/app_store.h"

class QGraphicsItem;
class QGraphicsScene;

namespace corvanta {

namespace detail {
class NodeCanvas;
}

struct GraphViewOptions {
  // Asks whether a change that empties values may be made; empty:
  // confirmConsent.
  ConsentQuestion consent;
  // Says a short outcome (a refusal); may be empty.
  std::function<void(const std::string&)> say;
  // Exactly one node selected: its entity; otherwise none.
  std::function<void(const std::optional<std::string>&)> selected;
  // A node was double-clicked.
  std::function<void(const std::string&)> open;
};

class GraphView final : public QWidget {
 public:
  static constexpr base::Duration kSaveDelay{400};

  // `selected`: the entity selected in the outline page, or none.
  GraphView(AppStore& store, base::RunLoop& loop, std::optional<std::string> selected,
            GraphViewOptions options = {}, QWidget* parent = nullptr);
  ~GraphView() override;

  // The model's shape: per entity "<name>/<kind>/<states...>:" and its
  // fields as "<name>.<type>.<target>.<many>.<required>" joined by ",";
  // entities joined by ";". Labels, notes, options, formulas, rules, views,
  // summaries and automations are not in it.
  static std::string shapeOf(const AppModel& model);

  // Builds the graph afresh from the model; it also happens by itself when
  // the view is first shown and whenever the model's shape changes.
  void rebuild();
  // Fits the view to every node, zoom within 0.25 to 1.0; tried again on
  // the next frames (up to 10) while the view has no size yet.
  void fit();
  // Lays every entity out afresh, stores the positions and fits.
  void tidy();
  // Asks for a name and a kind and adds the entity.
  void newEntity();
  // Removes the one selected link, else the one selected entity, after
  // asking; nothing when nothing or several are selected.
  void deleteSelected();
  // Stores the positions of every node now.
  void savePositions();
  // The outline page's selection: selects that node alone, or none.
  void select(const std::optional<std::string>& entity);

  bool savePending() const { return _saveTimer.has_value(); }
  // How many times the graph was built.
  int builds() const { return _builds; }
  double zoom() const;
  // A node's place, or none for an entity without a node.
  std::optional<QPointF> position(const std::string& entity) const;
  // The scene item with that key ("node customer"), or null.
  QGraphicsItem* item(const std::string& key) const;
  detail::NodeCanvas& canvas() const { return *_canvas; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onStore();
  void afterBuild(bool first);
  void fitTry(int attempt);
  void onLinkDrawn(int from, const std::string& port, int to);
  void linked(const std::string& entity, const std::string& port, const std::string& target);
  void onSelection();
  void onDragged();
  void apply(std::vector<OpCall> batch);
  void say(const std::string& text);
  std::optional<std::string> entityOf(int node) const;
  const AppModel& model();

  AppStore& _store;
  base::RunLoop& _loop;
  GraphViewOptions _options;
  std::optional<std::string> _selected;
  std::optional<AppStore::ListenerId> _listener;
  std::map<std::string, int> _nodeOf;
  std::map<int, std::string> _entityOf;
  std::string _shape;
  bool _built = false;
  bool _fitted = false;
  int _builds = 0;
  // The model generation the shape was taken from.
  std::optional<std::uint64_t> _shapeGeneration;
  std::optional<base::RunLoop::TimerId> _saveTimer;
  detail::NodeCanvas* _canvas = nullptr;
};

}  // namespace corvanta
