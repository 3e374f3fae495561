// Importing a file's rows into an entity the application already has,
// against the same file imported as a new entity, in one run: a master
// "contact" (matched by name, with a link to region) and a document "order"
// (matched by its auto number), in the modes add, update and skip. The
// modes update and skip meet a table that already holds every row of the
// file; add meets it too and adds the rows again. Each iteration times the
// floor (the file as a new entity), the dialog's preview of the read file
// and the import itself, each on a fresh copy of the application.
// "preview_ratio" and "import_ratio" are the medians over the floor's
// (goal: at most 3); the rows argument shows that the cost grows with the
// rows alone (30,000 against 300,000).
//
// The indexed master is the same "contact" with shorter rows (a million stay
// under the import's 50 MB limit) whose text index the idle turns have
// built before the import, as they have in an application in use: the
// import keeps the index in step, the floor's new entity leaves its index
// to the idle turns after it. "peak_per_file" is the growth of the peak
// resident size during the preview over the file's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "paired_timing.h"
#include "peak_memory.h"
#include "scratch_dir.h"

namespace import_existing_bench {

using base::Json;
using namespace corvanta;
using Clock = std::chrono::steady_clock;

enum class Target { Master, Document, IndexedMaster, SharedTitles };

struct Files {
  bench::ScratchDir dir{"cv-import-existing"};
  std::filesystem::path csv;
  // The application with the entity and its rows, before any import.
  std::filesystem::path filled;
  // The application without the entity, for the floor.
  std::filesystem::path bare;
};

void writeCsv(const std::filesystem::path& path, Target target, int rows) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  out << (target == Target::Master     ? "Name,Email,City,Score,Balance,Joined,Region\n"
          : target != Target::Document ? "Name,City,Score,Region\n"
                                       : "Number,Date,Customer,Amount,Note,Region\n");
  for (int i = 1; i <= rows; ++i) {
    line.clear();
    if (target == Target::IndexedMaster || target == Target::SharedTitles) {
      fmt::format_to(std::back_inserter(line), "Ann {},City {},{},Region {}\n", i, i % 97, i % 1000,
                     i % 20);
    } else if (target == Target::Master) {
      fmt::format_to(std::back_inserter(line),
                     "Ann {},a{}@ex.org,City {},{},{}.{},2024-{}-{},Region {}\n", i, i, i % 97,
                     i % 1000, i % 5000, 10 + i % 90, 10 + i % 3, 10 + i % 19, i % 20);
    } else {
      fmt::format_to(std::back_inserter(line),
                     "O-{:06},2024-{}-{},Buyer {},{}.{},note {},Region {}\n", i, 10 + i % 3,
                     10 + i % 19, i % 997, i % 5000, 10 + i % 90, i % 100, i % 20);
    }
    out << line;
  }
}

std::vector<OpCall> modelSteps(Target target) {
  std::vector<OpCall> steps = {{"set_entity", Json{{"name", "region"}, {"kind", "master"}}}};
  if (target != Target::Document) {
    steps.push_back({"set_entity", Json{{"name", "contact"}, {"kind", "master"}}});
    const std::pair<const char*, const char*> fields[] = {{"email", "text"},
                                                          {"city", "text"},
                                                          {"score", "integer"},
                                                          {"balance", "money"},
                                                          {"joined", "date"}};
    for (const auto& [name, type] : fields) {
      steps.push_back({"set_field", Json{{"entity", "contact"}, {"name", name}, {"type", type}}});
    }
    steps.push_back({"set_ref", Json{{"from", "contact"}, {"to", "region"}}});
  } else {
    steps.push_back({"set_entity", Json{{"name", "order"}, {"kind", "document"}}});
    const std::pair<const char*, const char*> fields[] = {
        {"customer", "text"}, {"amount", "money"}, {"note", "text"}};
    for (const auto& [name, type] : fields) {
      steps.push_back({"set_field", Json{{"entity", "order"}, {"name", name}, {"type", type}}});
    }
    steps.push_back({"set_ref", Json{{"from", "order"}, {"to", "region"}}});
  }
  return steps;
}

void applyOrAbort(CorvantaApp& app, const std::vector<OpCall>& steps) {
  const BatchResult result = app.applyAll(steps);
  if (result.failedAt) {
    std::fprintf(stderr, "%s\n", result.results.back().text.c_str());
    std::abort();
  }
}

void importFile(CorvantaApp& app, Json args) {
  applyOrAbort(app, std::vector<OpCall>{OpCall{"import_csv", std::move(args)}});
}

const Files& files(Target target, int rows) {
  static std::map<std::pair<Target, int>, std::unique_ptr<Files>> made;
  std::unique_ptr<Files>& entry = made[{target, rows}];
  if (entry) return *entry;
  entry = std::make_unique<Files>();
  Files& f = *entry;
  f.csv = f.dir / (target == Target::Document ? "orders.csv" : "contacts.csv");
  writeCsv(f.csv, target, rows);
  f.bare = f.dir / "bare";
  {
    auto app = CorvantaApp::open(f.bare.string());
    applyOrAbort(*app, std::vector<OpCall>{modelSteps(target).front()});
    internals::appDatabase(*app).exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
        "INSERT INTO region (name) SELECT 'Region ' || i FROM n");
  }
  f.filled = f.dir / "filled";
  std::filesystem::copy(f.bare, f.filled, std::filesystem::copy_options::recursive);
  auto app = CorvantaApp::open(f.filled.string());
  std::vector<OpCall> steps = modelSteps(target);
  steps.erase(steps.begin());
  applyOrAbort(*app, steps);
  // The rows the file names, already there.
  const std::string numbers = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ", rows);
  // With shared titles, every name is there twice.
  const std::string contacts =
      "INSERT INTO contact (name, city) SELECT 'Ann ' || i, 'Nowhere' FROM n" +
      std::string(target == Target::SharedTitles ? ", (SELECT 1 UNION ALL SELECT 2) ORDER BY i"
                                                 : "");
  internals::appDatabase(*app).exec(
      numbers + (target != Target::Document
                     ? contacts
                     : std::string("INSERT INTO \"order\" (number, date, customer) SELECT i, "
                                   "'2024-01-01', 'x' FROM n")));
  if (target == Target::IndexedMaster || target == Target::SharedTitles) {
    while (app->idleTurn()) {
    }
  }
  return f;
}

std::unique_ptr<CorvantaApp> freshCopy(const Files& f, const std::filesystem::path& from) {
  const std::filesystem::path folder = f.dir / "round";
  std::filesystem::remove_all(folder);
  std::filesystem::copy(from, folder, std::filesystem::copy_options::recursive);
  return CorvantaApp::open(folder.string());
}

template <typename Work>
double timed(const Work& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void rounds(benchmark::State& state, Target target, const char* mode) {
  const int rows = static_cast<int>(state.range(0));
  const Files& f = files(target, rows);
  const std::string entity = target == Target::Document ? "order" : "contact";
  const char* kind = target == Target::Document ? "document" : "master";
  std::vector<double> floor, previewed, imported;
  double peakGrowth = 0;
  for (auto _ : state) {
    auto bare = freshCopy(f, f.bare);
    floor.push_back(timed([&] {
      importFile(*bare, Json{{"path", f.csv.string()}, {"kind", kind}});
    }));
    bare.reset();
    auto app = freshCopy(f, f.filled);
    bench::resetPeak();
    const double before = bench::statusMiB("VmRSS:");
    previewed.push_back(timed([&] {
      // The dialog's preview: the file read, its columns matched, and every
      // mode's rows forecast over the records.
      const ImportFile read = ImportFile::read(*app, f.csv.string());
      const ImportShape shape = importShape(*app, read, entity, nullptr);
      Records records(*app);
      const ImportForecast seen = forecastRows(records, read, shape);
      const std::optional<CsvImport>& forecast = seen.of(enumFromText<ExistingRows>(mode)).rows;
      if (!forecast || forecast->added + forecast->updated + forecast->alreadyThere != rows)
        std::abort();
    }));
    peakGrowth = std::max(peakGrowth, bench::statusMiB("VmHWM:") - before);
    imported.push_back(timed([&] {
      importFile(*app, Json{{"path", f.csv.string()}, {"entity", entity}, {"existing", mode}});
    }));
    state.SetIterationTime(imported.back());
    app.reset();
  }
  const double floorMedian = bench::medianOf(floor);
  state.counters["floor_ms"] = floorMedian * 1e3;
  state.counters["preview_ms"] = bench::medianOf(previewed) * 1e3;
  state.counters["import_ms"] = bench::medianOf(imported) * 1e3;
  state.counters["preview_ratio"] = bench::medianOf(previewed) / floorMedian;
  state.counters["import_ratio"] = bench::medianOf(imported) / floorMedian;
  state.counters["import_min_ms"] = *std::min_element(imported.begin(), imported.end()) * 1e3;
  state.counters["import_max_ms"] = *std::max_element(imported.begin(), imported.end()) * 1e3;
  state.counters["peak_per_file"] =
      peakGrowth / (static_cast<double>(std::filesystem::file_size(f.csv)) / (1 << 20));
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ImportExistingMaster(benchmark::State& state, const char* mode) {
  rounds(state, Target::Master, mode);
}
void BM_ImportExistingDocument(benchmark::State& state, const char* mode) {
  rounds(state, Target::Document, mode);
}

void BM_ImportExistingIndexedMaster(benchmark::State& state, const char* mode) {
  rounds(state, Target::IndexedMaster, mode);
}

// An update whose every row is refused, for each title is shared by two
// records: the refusal (the import, and the dialog's preview) against the
// same rows as a new entity and as the update it would have been had the
// titles been each one record's ("update": the same file into the indexed
// master, whose records have the file's titles once each), in time and in
// the growth of the peak resident size over the file's size
// ("refused_peak_per_file", "floor_peak_per_file", "update_peak_per_file",
// "preview_peak_per_file"); the refusal should cost no more than the update.
void BM_ImportRefusedForSharedTitles(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const Files& f = files(Target::SharedTitles, rows);
  const Files& unique = files(Target::IndexedMaster, rows);
  const double file = static_cast<double>(std::filesystem::file_size(f.csv)) / (1 << 20);
  std::vector<double> floor, refused, updated, previewed;
  double floorPeak = 0, refusedPeak = 0, updatePeak = 0, previewPeak = 0;
  const auto peakOf = [](double& peak, const auto& work) {
    // What the round before freed goes back first, so that the growth is
    // this work's own.
    malloc_trim(0);
    bench::resetPeak();
    const double before = bench::statusMiB("VmRSS:");
    const double took = timed(work);
    peak = std::max(peak, bench::statusMiB("VmHWM:") - before);
    return took;
  };
  for (auto _ : state) {
    auto bare = freshCopy(f, f.bare);
    floor.push_back(peakOf(floorPeak, [&] {
      importFile(*bare, Json{{"path", f.csv.string()}, {"kind", "master"}});
    }));
    bare.reset();
    auto app = freshCopy(f, f.filled);
    refused.push_back(peakOf(refusedPeak, [&] {
      const BatchResult result = app->applyAll(
          {{"import_csv",
            Json{{"path", f.csv.string()}, {"entity", "contact"}, {"existing", "update"}}}});
      if (!result.failedAt) std::abort();
    }));
    previewed.push_back(peakOf(previewPeak, [&] {
      const ImportFile read = ImportFile::read(*app, f.csv.string());
      const ImportShape shape = importShape(*app, read, "contact", nullptr);
      Records records(*app);
      if (forecastRows(records, read, shape).of(ExistingRows::Update).rows) std::abort();
    }));
    app.reset();
    auto update = freshCopy(unique, unique.filled);
    updated.push_back(peakOf(updatePeak, [&] {
      importFile(
          *update,
          Json{{"path", unique.csv.string()}, {"entity", "contact"}, {"existing", "update"}});
    }));
    update.reset();
    state.SetIterationTime(refused.back());
  }
  state.counters["floor_ms"] = bench::medianOf(floor) * 1e3;
  state.counters["refused_ms"] = bench::medianOf(refused) * 1e3;
  state.counters["preview_ms"] = bench::medianOf(previewed) * 1e3;
  state.counters["refused_ratio"] = bench::medianOf(refused) / bench::medianOf(floor);
  state.counters["update_ms"] = bench::medianOf(updated) * 1e3;
  state.counters["floor_peak_per_file"] = floorPeak / file;
  state.counters["update_peak_per_file"] = updatePeak / file;
  state.counters["refused_peak_per_file"] = refusedPeak / file;
  state.counters["preview_peak_per_file"] = previewPeak / file;
}
BENCHMARK(BM_ImportRefusedForSharedTitles)
    ->ArgName("rows")
    ->Arg(1'000'000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#define IMPORT_EXISTING(function, mode)    \
  BENCHMARK_CAPTURE(function, mode, #mode) \
      ->ArgName("rows")                    \
      ->Arg(30'000)                        \
      ->Arg(300'000)                       \
      ->Iterations(3)                      \
      ->UseManualTime()                    \
      ->Unit(benchmark::kMillisecond)

IMPORT_EXISTING(BM_ImportExistingMaster, add);
IMPORT_EXISTING(BM_ImportExistingMaster, update);
IMPORT_EXISTING(BM_ImportExistingMaster, skip);
IMPORT_EXISTING(BM_ImportExistingDocument, add);
IMPORT_EXISTING(BM_ImportExistingDocument, update);
IMPORT_EXISTING(BM_ImportExistingDocument, skip);

#define IMPORT_EXISTING_INDEXED(mode)                            \
  BENCHMARK_CAPTURE(BM_ImportExistingIndexedMaster, mode, #mode) \
      ->ArgName("rows")                                          \
      ->Arg(300'000)                                             \
      ->Arg(1'000'000)                                           \
      ->Iterations(3)                                            \
      ->UseManualTime()                                          \
      ->Unit(benchmark::kMillisecond)

IMPORT_EXISTING_INDEXED(add);
IMPORT_EXISTING_INDEXED(update);

}  // namespace import_existing_bench
