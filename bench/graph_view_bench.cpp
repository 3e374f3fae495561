// The model graph (offscreen) over a model of 100 entities of 15 fields
// each, with their links:
//  - a rebuild plus Fit, against building as many plain QGraphicsRectItems
//    with their text in a scene of the same size (goal: at most 10 times);
//  - a store notification that changes no shape (the store's own re-reading
//    of its versions included), against a bare shapeOf of the same model
//    (goal: at most 1.2 times).

#include <QtCore/QCoreApplication>
#include <QtWidgets/QGraphicsRectItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsSimpleTextItem>
#include <QtWidgets/QGraphicsView>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app_with_model.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/graph_view.h"
#include "corvanta_core/graph.h"
#include "corvanta_core/store/app_store.h"
#include "offscreen_qt.h"
#include "outline_model.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace graph_view_bench {

using namespace corvanta;
using bench::ScratchDir;

constexpr int kEntities = 100;

// The store over a fresh folder with the model, and the graph view shown.
struct ShownGraph {
  explicit ShownGraph(const AppModel& model) {
    bench::appWithModel(folder, model)->close();
    store = AppStore::open(folder, loop);
    view = std::make_unique<GraphView>(*store, loop, std::nullopt);
    view->resize(1280, 800);
    view->show();
    QCoreApplication::processEvents();
  }
  ~ShownGraph() {
    view.reset();
    store->dispose();
    loop.runUntilIdle();
  }

  ScratchDir scratch{"graph-view-bench"};
  std::string folder = (scratch / "Bench.vemilota").string();
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop{clock};
  std::unique_ptr<AppStore> store;
  std::unique_ptr<GraphView> view;
};

void BM_GraphRebuildAndFit(benchmark::State& state) {
  bench::offscreenQt();
  const AppModel model = bench::outlineModel(kEntities);
  ShownGraph shown(model);
  QGraphicsScene plain;
  QGraphicsView plainView(&plain);
  plainView.resize(1280, 800);
  const std::vector<GraphPlacement> places = graphLayout(model);
  auto floor = [&] {
    plain.clear();
    for (const GraphPlacement& place : places) {
      const Entity& entity = *model.entity(place.entity);
      auto* box = plain.addRect(0, 0, 230, graphBoxHeight(entity));
      box->setPos(place.at.x, place.at.y);
      new QGraphicsSimpleTextItem(QString::fromStdString(entity.name), box);
    }
    plainView.fitInView(plain.itemsBoundingRect(), Qt::KeepAspectRatio);
  };
  auto path = [&] {
    shown.view->rebuild();
    shown.view->fit();
  };
  bench::pairedRatio(state, floor, path);
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_GraphRebuildAndFit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GraphNotificationWithoutShapeChange(benchmark::State& state) {
  bench::offscreenQt();
  const AppModel model = bench::outlineModel(kEntities);
  ShownGraph shown(model);
  const int builds = shown.view->builds();
  auto floor = [&] { benchmark::DoNotOptimize(GraphView::shapeOf(model)); };
  auto path = [&] { shown.store->changed(); };
  bench::pairedRatio(state, floor, path);
  if (shown.view->builds() != builds) state.SkipWithError("a notification rebuilt the graph");
}
BENCHMARK(BM_GraphNotificationWithoutShapeChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace graph_view_bench
