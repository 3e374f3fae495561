// One keystroke on the outline page over a 1,500-line outline (offscreen):
// the key reaches the editor, the page parses the text and merges it against
// the model, the syntax regroups the tokens of the changed line, colours it
// and recomputes the change marks, the gutter, underlines and folds follow,
// and the info line describes the token at the cursor. The floor is
// parseOutline of the same text alone in the same run; the page should stay
// within 3 times it. Qt's drawing of what the keystroke left to be drawn is
// timed apart, as "repaint_ms" and "ratio_with_repaint".
#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app_with_model.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/outline_page.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/store/app_store.h"
#include "offscreen_qt.h"
#include "outline_model.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace outline_page_bench {

using namespace corvanta;
using bench::ScratchDir;

constexpr int kLines = 1500;

// The generated model cut to the entities whose expanded outline first
// reaches 1,500 lines.
AppModel modelOf1500Lines() {
  AppModel model = bench::outlineModel(200);
  std::size_t keep = 1;
  for (; keep < model.entities.size(); ++keep) {
    AppModel cut = model;
    cut.entities.resize(keep);
    const std::string text = outline(cut, OutlineLayout::Expanded);
    if (std::count(text.begin(), text.end(), '\n') + 1 >= kLines) break;
  }
  model.entities.resize(keep);
  return model;
}

// The three timed steps stay functions of their own, so that a profile
// tells them apart.
[[gnu::noinline]] void parseAlone(const std::string& text) {
  benchmark::DoNotOptimize(parseOutline(text));
}

// An "x" typed, or taken back, and what the editor leaves for after the key
// (the info line), but not the drawing.
[[gnu::noinline]] void typeKey(QWidget& view, bool typed) {
  QKeyEvent key(QEvent::KeyPress, typed ? Qt::Key_Backspace : Qt::Key_X, Qt::NoModifier,
                typed ? QString() : QString("x"));
  QApplication::sendEvent(&view, &key);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Qt draws what the keystroke left to be drawn.
[[gnu::noinline]] void drawWhatIsLeft() { QCoreApplication::processEvents(); }

void BM_OutlinePageKeystroke(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("outline-page-bench");
  const std::string folder = (scratch / "Bench.vemilota").string();
  const AppModel model = modelOf1500Lines();
  bench::appWithModel(folder, model)->close();
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    std::unique_ptr<AppStore> store = AppStore::open(folder, loop);
    auto page = std::make_unique<OutlinePage>(*store, loop);
    page->resize(1280, 800);
    page->show();
    QCoreApplication::processEvents();
    OutlineEditor& editor = page->editor();
    const std::string text = editor.text();
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
    // The cursor inside a field's name in the middle of the text: each
    // keystroke changes that name (an "x" typed) or takes the change back.
    const std::size_t middle = text.find("\n  field_3", text.size() / 2);
    int line = static_cast<int>(std::count(text.begin(), text.begin() + middle, '\n')) + 1;
    editor.setCursor(line, 10);
    auto* view = page->findChild<QWidget*>("outline-view");
    if (view == nullptr) std::abort();
    view->setFocus();
    bool typed = false;
    bench::pairedRatio(
        state, [&] { parseAlone(editor.text()); },
        [&] {
          typeKey(*view, typed);
          typed = !typed;
        },
        "repaint", drawWhatIsLeft);
    state.counters["ops"] = static_cast<double>(page->pending().size());
    page.reset();
    store->dispose();
  }
  loop.runUntilIdle();
}
BENCHMARK(BM_OutlinePageKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace outline_page_bench
