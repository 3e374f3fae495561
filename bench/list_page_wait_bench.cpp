// How long the GUI thread waits while a person works the list page of
// 1,000,000 invoices (the shop of list_window_bench.cpp), offscreen: a 5 ms
// timer runs on the GUI thread throughout, and counter "gui_wait_ms" is the
// longest gap between two of its ticks (goal at most 100 ms); counter
// "shown_ms" is the time from the last action to the answer shown (goal:
// a search's rows at most 250 ms after the last key, a sort's or a deep
// scroll's rows at most 300 ms after the action). Counter "rss_mb": the
// growth of the process's resident memory over the open store, after every
// action of the run (goal at most 100 MiB, flat in the windows read).
// - typing a search letter by letter (keys 120 ms apart), then clearing it;
//   and a search of two letters, which no text index helps: its first rows
//   show before its count, and counter "counted_ms" is the time from the
//   last key to the count shown in place of "counting…";
// - dragging the scroll bar to the end (a window near either end of the
//   list is read as the first one is), and to the middle (a window there
//   is read by id from the list's order, one sort of its ids); each right
//   after the first paint (argument 0) and, as a person does, after a
//   look at the first page (argument 1000: a second passes before the
//   hand takes the bar), by when the page has read the order ahead in the
//   reader's background;
// - sorting by a column while scrolled to the end (a new sort shows its
//   first lines at the top; the totals line's sums are those of the
//   unsorted list, kept);
// - opening the list grouped by state (one grouped statement ranks the
//   groups), and dragging it to the end: counter "opened_ms" is the time
//   to the grouped page's first rows, "shown_ms" the time from the drag's
//   end to the rows shown there.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "answered.h"
#include "corvanta_app/list_page.h"
#include "corvanta_core/testing/app_internals.h"
#include "gui_wait.h"
#include "offscreen_qt.h"
#include "peak_memory.h"

namespace bench {
corvanta::AppStore& listShop(int count);
}

namespace list_page_wait_bench {
namespace {

using namespace corvanta;
using bench::GapProbe;
using bench::msSince;
using bench::runEvents;
using Clock = bench::GuiClock;

constexpr int kRecords = 1'000'000;

// A write that changes nothing but the data's version: what the reader
// kept of earlier runs (orders, counts, totals) no longer applies, so each
// run starts as a person's first look at the list does.
AppStore& touchedShop() {
  AppStore& store = bench::listShop(kRecords);
  internals::appDatabase(store.app()).exec("UPDATE invoice SET note = note WHERE id = 1");
  return store;
}

struct Page {
  explicit Page(std::optional<std::string> view = std::nullopt)
      : store(touchedShop()), page(store, "invoice", std::move(view), [](auto) {}) {
    page.resize(1280, 800);
    page.show();
    runEvents([this] { return settled(); });
  }
  QTableView* table() { return page.findChild<QTableView*>("list-table"); }
  QScrollBar* bar() { return table()->verticalScrollBar(); }
  // The page has its answer and the lines in view have their records.
  bool settled() {
    if (page.bodyBuilds() < buildsAwaited) return false;
    auto* searching = page.findChild<QLabel*>("list-searching");
    if (searching == nullptr || searching->isVisible()) return false;
    QTableView* shown = table();
    if (shown == nullptr) return true;
    // A line whose window has not come shows no text in any column.
    const QAbstractItemModel& model = *shown->model();
    const int top = shown->rowAt(0);
    const int bottom = shown->rowAt(shown->viewport()->height() - 1);
    for (int row : {top, bottom, (top + bottom) / 2}) {
      if (row < 0) continue;
      bool text = false;
      for (int c = 0; c < model.columnCount() && !text; ++c)
        text = !model.index(row, c).data().toString().isEmpty();
      if (!text) return false;
    }
    return true;
  }
  // The header shows the list's count.
  bool counted() {
    auto* count = page.findChild<QLabel*>("list-count");
    return count != nullptr && count->text() != "counting…";
  }
  // Drags the scroll bar to the fraction of its length in 20 moves 10 ms
  // apart, as a hand does.
  void drag(double to) {
    const int from = bar()->value();
    const int target = int(bar()->maximum() * to);
    for (int step = 1; step <= 20; ++step) {
      bar()->setValue(from + (target - from) * step / 20);
      runEvents({}, 10);
    }
  }

  AppStore& store;
  ListPage page;
  // The body builds the action waits for (a search typed: the one for its
  // last key).
  int buildsAwaited = 0;
};

// One action timed: the probe's longest gap over the action and the wait
// for its answer, and the time from the action's end to the answer shown.
// With `openTimed` the page's opening counts as part of the action (its
// time to the first rows is counter "opened_ms"). `lookMs`: how long the
// person looks at the page, once it shows, before acting.
void measure(benchmark::State& state, const std::function<void(Page&)>& before,
             const std::function<void(Page&)>& act, std::optional<std::string> view = std::nullopt,
             bool openTimed = false, int lookMs = 0) {
  bench::offscreenQt();
  bench::listShop(kRecords);
  const double opened = bench::statusMiB("VmRSS:");
  double longest = 0;
  double shown = 0;
  double openedMs = 0;
  double counted = 0;
  for (auto _ : state) {
    std::unique_ptr<GapProbe> probe;
    if (openTimed) probe = std::make_unique<GapProbe>();
    Clock::time_point start = Clock::now();
    Page page(view);
    if (openTimed) openedMs = std::max(openedMs, msSince(start));
    if (before) before(page);
    if (lookMs > 0) runEvents({}, lookMs);
    if (!openTimed) {
      probe = std::make_unique<GapProbe>();
      start = Clock::now();
    }
    act(page);
    const Clock::time_point acted = Clock::now();
    runEvents([&page] { return page.settled(); });
    shown = std::max(shown, msSince(acted));
    runEvents([&page] { return page.counted(); });
    counted = std::max(counted, msSince(acted));
    longest = std::max(longest, probe->longest());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["gui_wait_ms"] = longest;
  state.counters["shown_ms"] = shown;
  state.counters["counted_ms"] = counted;
  if (openTimed) state.counters["opened_ms"] = openedMs;
  state.counters["rss_mb"] = bench::statusMiB("VmRSS:") - opened;
}

// Types the word a key every 120 ms; the time to the rows counts from the
// last key.
void typeSearch(Page& p, const std::string& word) {
  auto* search = p.page.findChild<QLineEdit*>("list-search");
  for (std::size_t n = 1; n <= word.size(); ++n) {
    if (n > 1) runEvents({}, 120);
    search->setText(QString::fromStdString(word.substr(0, n)));
  }
  p.buildsAwaited = p.page.bodyBuilds() + 1;
}

void BM_ListWaitTypeSearch1M(benchmark::State& state) {
  measure(state, {}, [](Page& p) { typeSearch(p, "O12345"); });
}

void BM_ListWaitShortSearch1M(benchmark::State& state) {
  measure(state, {}, [](Page& p) { typeSearch(p, "O7"); });
}

void BM_ListWaitClearSearch1M(benchmark::State& state) {
  measure(
      state,
      [](Page& p) {
        typeSearch(p, "O12345");
        runEvents([&p] { return p.settled(); });
      },
      [](Page& p) {
        p.page.findChild<QLineEdit*>("list-search")->clear();
        // As the keystroke batch does once the key has been taken.
        p.page.rebuild();
      });
}

void BM_ListWaitDragToEnd1M(benchmark::State& state) {
  measure(
      state, {}, [](Page& p) { p.drag(1.0); }, std::nullopt, false, int(state.range(0)));
}

void BM_ListWaitDragToMiddle1M(benchmark::State& state) {
  measure(
      state, {}, [](Page& p) { p.drag(0.5); }, std::nullopt, false, int(state.range(0)));
}

void BM_ListWaitSortAtEnd1M(benchmark::State& state) {
  measure(
      state,
      [](Page& p) {
        p.drag(1.0);
        runEvents([&p] { return p.settled(); });
      },
      [](Page& p) { p.page.sortBy("amount"); });
}

void BM_ListWaitOpenGrouped1M(benchmark::State& state) {
  measure(
      state, {}, [](Page& p) { p.drag(1.0); }, "by_state", true);
}

}  // namespace

BENCHMARK(BM_ListWaitTypeSearch1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListWaitShortSearch1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListWaitClearSearch1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListWaitDragToEnd1M)
    ->Arg(0)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ListWaitDragToMiddle1M)
    ->Arg(0)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ListWaitSortAtEnd1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListWaitOpenGrouped1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace list_page_wait_bench
