// How long the GUI thread waits in the import dialog (offscreen) on a file
// of 1,000,000 rows into customer, which holds 1,000,000 records (every
// other row of the file names one of them): a 5 ms timer runs on the GUI
// thread, and counter "gui_wait_ms" is the longest gap between two of its
// ticks (goal at most 100 ms).
// - Preview: from the dialog drawn until the rows' figures are shown (the
//   file read and split on the store's reader, then the rows forecast);
//   "shown_ms" is that time, "open_ms" the dialog's opening before it, and
//   "read_ms" what reading and splitting the file costs, which the opening
//   paid on the GUI thread when the dialog read it there.
// - ModeClicks: clicking Skip, Add again and Update in turn once the
//   figures are shown.
// - Import: the import itself, from the click on Import to its end (the
//   job of slices, a slice per turn of the event loop), into customer
//   (update mode); "shown_ms" is its whole time.
// - ImportNewEntity: the same for the file as a new entity, member.
// - ApplyAll, ApplyAllNewEntity: the same imports as one applyAll on the
//   GUI thread, as the dialog ran them before the job: "shown_ms" is the
//   time to compare the job's with, "gui_wait_ms" the frozen window.
// Every import runs on a fresh copy of the shop.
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
    std::filesystem::copy_file(file, members);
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
  std::filesystem::path members = scratch / "members.csv";
  // A copy of the folder as made, for a measurement that imports.
  std::string fresh() {
    const std::filesystem::path copy = scratch / "Work.vemilota";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    return copy.string();
  }
};

Shop& shop() {
  static Shop made;
  return made;
}

enum class Act { Preview, ModeClicks, Import, ImportNewEntity, ApplyAll, ApplyAllNewEntity };

bool importing(Act act) { return act != Act::Preview && act != Act::ModeClicks; }
bool newEntity(Act act) { return act == Act::ImportNewEntity || act == Act::ApplyAllNewEntity; }

void measure(benchmark::State& state, Act act) {
  bench::offscreenQt();
  Shop& made = shop();
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  double longest = 0;
  double shown = 0;
  double opened = 0;
  double read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = importing(act) ? made.fresh() : made.folder;
    state.ResumeTiming();
    std::unique_ptr<AppStore> store = AppStore::open(folder, loop);
    bench::NoActions actions;
    const Clock::time_point open = Clock::now();
    const std::filesystem::path& file = newEntity(act) ? made.members : made.file;
    auto dialog = std::make_unique<ImportDialog>(
        *store, actions, file.string(),
        ImportDialogOptions{[](QObject*, std::function<void()> then) { then(); }});
    dialog->show();
    opened = std::max(opened, msSince(open));
    std::unique_ptr<GapProbe> probe;
    Clock::time_point start = Clock::now();
    if (act == Act::Preview) probe = std::make_unique<GapProbe>();
    bench::runEvents([&] { return !dialog->working(); }, kLongestRun);
    if (!dialog->rowsPreview() && !dialog->plan()) std::abort();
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
    if (act == Act::Import || act == Act::ImportNewEntity) {
      probe = std::make_unique<GapProbe>();
      start = Clock::now();
      dialog->runImport();
      // A successful import closes the dialog, which stays busy.
      bench::runEvents([&] { return dialog->target().has_value() || !dialog->busy(); },
                       kLongestRun);
      if (!dialog->target()) std::abort();
      shown = std::max(shown, msSince(start));
    }
    if (act == Act::ApplyAll || act == Act::ApplyAllNewEntity) {
      Json args{{"path", file.string()}};
      if (newEntity(act)) args["kind"] = "master";
      if (!newEntity(act)) args["existing"] = "update";
      probe = std::make_unique<GapProbe>();
      start = Clock::now();
      QTimer::singleShot(0, [&] {
        if (store->app().applyAll({OpCall{"import_csv", args}}, "import").failedAt) std::abort();
        shown = std::max(shown, msSince(start));
      });
      bench::runEvents([&] { return shown > 0; }, kLongestRun);
    }
    longest = std::max(longest, probe->longest());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (act == Act::Preview) {
      const Clock::time_point reading = Clock::now();
      benchmark::DoNotOptimize(ImportFile::read(store->app(), file.string()).cells());
      read = std::max(read, msSince(reading));
    }
    dialog.reset();
    bench::answered(*store);
    store->dispose();
    loop.runUntilIdle();
  }
  state.counters["gui_wait_ms"] = longest;
  state.counters["shown_ms"] = shown;
  state.counters["open_ms"] = opened;
  if (act == Act::Preview) state.counters["read_ms"] = read;
}

void BM_ImportDialogWaitPreview1M(benchmark::State& state) { measure(state, Act::Preview); }
void BM_ImportDialogWaitModeClicks1M(benchmark::State& state) { measure(state, Act::ModeClicks); }
void BM_ImportDialogWaitImport1M(benchmark::State& state) { measure(state, Act::Import); }
void BM_ImportDialogWaitImportNewEntity1M(benchmark::State& state) {
  measure(state, Act::ImportNewEntity);
}
void BM_ImportApplyAll1M(benchmark::State& state) { measure(state, Act::ApplyAll); }
void BM_ImportApplyAllNewEntity1M(benchmark::State& state) {
  measure(state, Act::ApplyAllNewEntity);
}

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
BENCHMARK(BM_ImportApplyAll1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ImportDialogWaitImportNewEntity1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_ImportApplyAllNewEntity1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace import_dialog_wait_bench
