// How long the GUI thread waits when a record is saved while the shell
// shows Home over 1,000,000 invoices, offscreen: Home holds ten summaries
// (figures, groups by state and by month) and a view card, and the
// navigation lists four filtered views with their counts. A 5 ms timer
// runs on the GUI thread throughout; counter "gui_wait_ms" is the longest
// gap between two of its ticks over a save and the wait for what it
// recomputes (goal at most 100 ms). Of that: "save_ms", the save itself
// (the store's writer, on the GUI thread), and "redraw_wait_ms", the
// longest gap from the store's notification until the screens have taken
// their answers. Counter "shown_ms": the time from the notification to the
// last answer taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvanta_app/home_page.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/store/app_store.h"
#include "gui_wait.h"
#include "offscreen_qt.h"
#include "open_store.h"
#include "scratch_dir.h"

namespace list_home_bench {
std::string makeShop(const bench::ScratchDir& scratch, int count, bool summaries);
}

namespace home_wait_bench {
namespace {

using base::Json;
using namespace corvanta;
using bench::GapProbe;
using bench::msSince;
using bench::runEvents;
using Clock = bench::GuiClock;

constexpr int kRecords = 1'000'000;

// The shop of list_home_bench.cpp (`count` invoices: note, money amount,
// state, date; with its ten summaries on Home), with filtered views in the
// navigation, one of them on Home too.
std::string makeShop(const bench::ScratchDir& scratch, int count) {
  const std::string folder = list_home_bench::makeShop(scratch, count, true);
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  auto view = [](const char* name, const char* filter, bool home = false) {
    return OpCall{"set_view",
                  Json{{"entity", "invoice"}, {"name", name}, {"filter", filter}, {"home", home}}};
  };
  const std::vector<OpCall> views = {
      view("drafts", "status = 'draft'"),
      view("large", "amount > 5000"),
      view("small_sent", "status = 'sent' and amount < 500"),
      view("unsent", "status = 'draft' and amount > 1000", true),
  };
  const BatchResult batch = app->applyAll(views, "bench");
  if (batch.failedAt) {
    std::fprintf(stderr, "the views failed: %s\n", batch.results.back().text.c_str());
    std::abort();
  }
  app->close();
  return folder;
}

// Whether the store's reader has no read left to answer (none started: the
// screens read nothing off the GUI thread).
bool readerQuiet(AppStore& store) {
  RecordReader* reader = store.startedReader();
  if (reader == nullptr) return true;
  const RecordReader::Counts counts = reader->counts();
  return counts.posted == counts.answered + counts.dropped + counts.stopped + counts.failed;
}

// Lets the reader finish without blocking the GUI thread, then the answers
// it handed over be taken.
void settle(AppStore& store) {
  runEvents([&store] { return readerQuiet(store); });
  runEvents({}, 20);
}

void BM_HomeWaitSave1M(benchmark::State& state) {
  bench::offscreenQt();
  bench::ScratchDir scratch("home-wait-bench");
  bench::OpenStore open(makeShop(scratch, kRecords));
  AppStore& store = *open.store;
  Shell shell(
      store, withHomePage(ShellPages{}), [] {}, nullptr, &open.loop);
  shell.resize(1280, 800);
  shell.show();
  settle(store);
  if (shell.findChild<HomePage*>("home-page") == nullptr) {
    return state.SkipWithError("the shell does not show Home");
  }
  double longest = 0;
  double saving = 0;
  double redrawing = 0;
  double shown = 0;
  int saved = 0;
  for (auto _ : state) {
    GapProbe probe;
    runEvents({}, 20);
    const Clock::time_point start = Clock::now();
    store.records().save("invoice", Json{{"note", "saved " + std::to_string(saved++)},
                                         {"amount", "6000"},
                                         {"status", "draft"}});
    saving = std::max(saving, msSince(start));
    // From the notification on: the screens' redraw and the answers taken.
    const Clock::time_point notified = Clock::now();
    GapProbe redraw;
    store.changed();
    settle(store);
    shown = std::max(shown, msSince(notified) - 20);
    redrawing = std::max(redrawing, redraw.longest());
    longest = std::max(longest, probe.longest());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["gui_wait_ms"] = longest;
  state.counters["save_ms"] = saving;
  state.counters["redraw_wait_ms"] = redrawing;
  state.counters["shown_ms"] = shown;
}

}  // namespace

BENCHMARK(BM_HomeWaitSave1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace home_wait_bench
