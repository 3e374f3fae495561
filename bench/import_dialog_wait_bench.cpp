// How long the GUI thread waits in the import dialog (offscreen) on a file
// of 1,000,000 rows into customer, which holds 1,000,000 records (every
// other row of the file names one of them): a 5 ms timer runs on the GUI
// thread, and counter "gui_wait_ms" is the longest gap between two of its
// ticks (goal at most 100 ms).
// - Preview: from the dialog drawn (the file read and split) until the
//   rows' figures are shown; "shown_ms" is that time, "open_ms" the dialog's
//   opening (reading and splitting the file) before it.
// - ModeClicks: clicking Skip, Add again and Update in turn once the
//   figures are shown.
// - Import: the import itself, from the click on Import to its end.
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "answered.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/import_dialog.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/store/app_store.h"
#include "gui_wait.h"
#include "offscreen_qt.h"
#include "scratch_dir.h"

namespace import_dialog_wait_bench {
namespace {

using base::Json;
using namespace corvanta;
using bench::GapProbe;
using bench::msSince;
using Clock = bench::GuiClock;
// The longest a preview or an import is waited for.
constexpr double kLongestRun = 120'000;

constexpr int kRows = 1'000'000;

void writeCustomers(const std::filesystem::path& path, int rows, int step) {
  std::ofstream out(path, std::ios::binary);
  out << "name,note\n";
  for (int i = 0; i < rows; ++i) {
    out << fmt::format("Customer {:08},note {}\n", i * step, i % 100);
  }
}

// The folder with its million customers, made once per run; the file of
// the dialog names every second of them (even numbers) and as many new ones.
struct Shop {
  Shop() {
    const std::filesystem::path stored = scratch / "stored.csv";
    writeCustomers(stored, kRows, 2);
    writeCustomers(file, kRows, 1);
    std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
    const BatchResult made = app->applyAll(
        {OpCall{"import_csv",
                Json{{"path", stored.string()}, {"entity", "customer"}, {"kind", "master"}}}},
        "bench");
    if (made.failedAt) std::abort();
    app->close();
  }
  bench::ScratchDir scratch{"import-dialog-wait-bench"};
  std::string folder = (scratch / "Bench.vemilota").string();
  std::filesystem::path file = scratch / "customers.csv";
};

Shop& shop() {
  static Shop made;
  return made;
}

enum class Act { Preview, ModeClicks, Import };

void measure(benchmark::State& state, Act act) {
  bench::offscreenQt();
  Shop& made = shop();
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  double longest = 0;
  double shown = 0;
  double opened = 0;
  for (auto _ : state) {
    std::unique_ptr<AppStore> store = AppStore::open(made.folder, loop);
    bench::NoActions actions;
    const Clock::time_point open = Clock::now();
    auto dialog = std::make_unique<ImportDialog>(
        *store, actions, made.file.string(),
        ImportDialogOptions{[](QObject*, std::function<void()> then) { then(); }});
    dialog->show();
    opened = std::max(opened, msSince(open));
    std::unique_ptr<GapProbe> probe;
    Clock::time_point start = Clock::now();
    if (act == Act::Preview) probe = std::make_unique<GapProbe>();
    bench::runEvents([&] { return !dialog->working(); }, kLongestRun);
    if (!dialog->rowsPreview()) std::abort();
    if (act == Act::Preview) shown = std::max(shown, msSince(start));
    if (act == Act::ModeClicks) {
      probe = std::make_unique<GapProbe>();
      start = Clock::now();
      for (const char* mode : {"mode skip", "mode add", "mode update"}) {
        dialog->findChild<QPushButton*>(mode)->click();
        QCoreApplication::processEvents();
      }
      shown = std::max(shown, msSince(start));
    }
    if (act == Act::Import) {
      probe = std::make_unique<GapProbe>();
      start = Clock::now();
      dialog->runImport();
      // A successful import closes the dialog, which stays busy.
      bench::runEvents([&] { return dialog->target().has_value() || !dialog->busy(); },
                       kLongestRun);
      if (!dialog->target()) std::abort();
      shown = std::max(shown, msSince(start));
    }
    longest = std::max(longest, probe->longest());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    dialog.reset();
    bench::answered(*store);
    store->dispose();
    loop.runUntilIdle();
  }
  state.counters["gui_wait_ms"] = longest;
  state.counters["shown_ms"] = shown;
  state.counters["open_ms"] = opened;
}

void BM_ImportDialogWaitPreview1M(benchmark::State& state) { measure(state, Act::Preview); }
void BM_ImportDialogWaitModeClicks1M(benchmark::State& state) { measure(state, Act::ModeClicks); }
void BM_ImportDialogWaitImport1M(benchmark::State& state) { measure(state, Act::Import); }

BENCHMARK(BM_ImportDialogWaitPreview1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_ImportDialogWaitModeClicks1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_ImportDialogWaitImport1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace import_dialog_wait_bench
