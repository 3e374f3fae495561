// The import dialog (offscreen) on a CSV file of about 50 MB: one keystroke
// in the name field, which plans the file's rows again under the new name
// and redraws the preview, against planning the same rows, read once, in
// the same run (floor: previewCsv of the read file). The keystroke should
// stay within 1.2 times the plan alone: the dialog reads and parses the file
// once, never on a keystroke. "reread_ms" is one preview that reads and
// parses the file as well, as every keystroke did before.
//
// Beside it, a choice in the rows preview into an existing entity (a file of
// 10,000 rows into customer): the dialog's preview of the read file against
// the same forecast of the file's path, which reads it each time.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "answered.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/import_dialog.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "offscreen_qt.h"
#include "paired_timing.h"
#include "peak_memory.h"
#include "scratch_dir.h"

namespace import_dialog_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

// Suppliers: a distinct name, a city of a few, a date, an amount, a yes/no
// and a note; about 60 bytes a row.
void writeSuppliers(const std::filesystem::path& path, int rows) {
  std::ofstream out(path, std::ios::binary);
  out << "name,city,since,amount,active,note\n";
  const char* cities[] = {"Oslo", "Rome", "Lyon", "Porto", "Gent"};
  for (int i = 0; i < rows; ++i) {
    out << fmt::format("Supplier {:07},{},2024-{:02}-{:02},{}.{:02},{},order note {}\n", i,
                       cities[i % 5], 1 + i % 12, 1 + i % 28, i % 9973, i % 100,
                       i % 3 == 0 ? "no" : "yes", i % 1000);
  }
}

void writeCustomers(const std::filesystem::path& path, int rows) {
  std::ofstream out(path, std::ios::binary);
  out << "name,note\n";
  for (int i = 0; i < rows; ++i) out << fmt::format("Customer {:06},note {}\n", i, i % 100);
}

std::string makeFolder(const ScratchDir& scratch) {
  const std::string folder = (scratch / "Bench.vemilota").string();
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  const BatchResult batch = app->applyAll(
      {{"set_entity", Json{{"name", "customer"}}},
       {"set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "text"}}}},
      "bench");
  if (batch.failedAt) std::abort();
  app->close();
  return folder;
}

void BM_ImportDialogKeystroke50MB(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("import-dialog-bench");
  const std::string folder = makeFolder(scratch);
  const std::filesystem::path file = scratch / "suppliers.csv";
  writeSuppliers(file, 820'000);
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    std::unique_ptr<AppStore> store = AppStore::open(folder, loop);
    bench::NoActions actions;
    ImportDialog dialog(*store, actions, file.string());
    bench::answered(*store);
    auto* name = dialog.findChild<QLineEdit*>("import-name");
    if (name == nullptr || !dialog.plan()) std::abort();
    const ImportFile read = ImportFile::read(store->app(), file.string());
    const std::vector<std::string> names = {"vendor", "vendors", "supplier", "maker"};
    int n = 0;
    bench::pairedRatio(
        state,
        [&] {
          benchmark::DoNotOptimize(
              previewCsv(store->app(), read, "master", names[n % names.size()]));
        },
        [&] {
          // One typed letter: the dialog plans again on the store's reader
          // and redraws its preview once the plan has come.
          name->setText(QString::fromStdString(names[n++ % names.size()]));
          emit name->textEdited(name->text());
          bench::answered(*store);
          if (!dialog.plan()) std::abort();
        });
    // What a keystroke cost when each preview read and parsed the file.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(previewCsv(store->app(), file.string(), "master", "vendor"));
    state.counters["reread_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    store->dispose();
  }
  loop.runUntilIdle();
}
BENCHMARK(BM_ImportDialogKeystroke50MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);

void BM_ImportDialogRowsPreview(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("import-dialog-bench");
  const std::string folder = makeFolder(scratch);
  const std::filesystem::path file = scratch / "customers.csv";
  writeCustomers(file, 10'000);
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    std::unique_ptr<AppStore> store = AppStore::open(folder, loop);
    bench::NoActions actions;
    ImportDialog dialog(*store, actions, file.string());
    bench::answered(*store);
    if (!dialog.rowsPreview()) std::abort();
    bench::pairedRatio(
        state,
        [&] {
          const ImportFile read = ImportFile::read(store->app(), file.string());
          const ImportShape shape = importShape(store->app(), read, "customer", nullptr);
          Records records(store->app());
          benchmark::DoNotOptimize(forecastRows(records, read, shape));
        },
        [&] {
          // The rows forecast again on the store's reader.
          dialog.preview();
          bench::answered(*store);
          if (!dialog.rowsPreview()) std::abort();
        });
    store->dispose();
  }
  loop.runUntilIdle();
}
BENCHMARK(BM_ImportDialogRowsPreview)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// The dialog's import of a file of about 39 MB as a new entity, from the
// dialog reading the file for its preview to the import's end: how far it
// raises the process's peak resident size, over the file's size
// ("peak_per_file"; goal: at most 3), beside the operation alone on the same
// file ("op_peak_per_file"). The peak is measured as csv_import_ratio_bench
// measures it.
void BM_ImportDialogImportPeak(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("import-dialog-bench");
  const std::filesystem::path file = scratch / "suppliers.csv";
  writeSuppliers(file, 640'000);
  const double fileMiB = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  state.counters["file_mib"] = fileMiB;
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  const auto freshFolder = [&] {
    std::filesystem::remove_all(scratch / "Bench.vemilota");
    return makeFolder(scratch);
  };
  double dialogPeak = 0;
  double opPeak = 0;
  for (auto _ : state) {
    {
      std::unique_ptr<CorvantaApp> app = CorvantaApp::open(freshFolder());
      bench::resetPeak();
      const double before = bench::statusMiB("VmRSS:");
      const BatchResult done =
          app->applyAll({OpCall{"import_csv", Json{{"path", file.string()}, {"kind", "master"}}}});
      if (done.failedAt) std::abort();
      opPeak = std::max(opPeak, bench::statusMiB("VmHWM:") - before);
    }
    std::unique_ptr<AppStore> store = AppStore::open(freshFolder(), loop);
    bench::NoActions actions;
    bench::resetPeak();
    const double before = bench::statusMiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    {
      ImportDialog dialog(
          *store, actions, file.string(),
          ImportDialogOptions{[](QObject*, std::function<void()> then) { then(); }});
      dialog.show();
      bench::answered(*store);
      dialog.runImport();
      if (!dialog.target()) std::abort();
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    dialogPeak = std::max(dialogPeak, bench::statusMiB("VmHWM:") - before);
    store->dispose();
    loop.runUntilIdle();
  }
  state.counters["peak_per_file"] = dialogPeak / fileMiB;
  state.counters["op_peak_per_file"] = opPeak / fileMiB;
}
BENCHMARK(BM_ImportDialogImportPeak)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace import_dialog_bench
