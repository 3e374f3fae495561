// CSV import of 100,000 rows of ten columns: as a new entity (its plan
// alone, and the whole import) and into an existing master with a link
// column, beside the same rows written with one prepared INSERT in one
// transaction, in one run. Rows per second are the items; "peak_mib" is the
// process's peak resident memory during a round (reset before it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"
#include "peak_memory.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using namespace corvanta;

constexpr int kImportRows = 100'000;
constexpr int kImportRegions = 20;

struct ImportFiles {
  bench::ScratchDir dir{"cv-import-bench"};
  std::filesystem::path csv;
  // The CSV's cells, row by row, for the baseline.
  std::vector<std::vector<std::string>> cells;
  // An application with the master "contact" (and its regions) but no rows.
  std::filesystem::path master;
};

const char* const kImportHeader[] = {"Name",    "Email",  "City",  "Phone", "Tier",
                                     "Balance", "Joined", "Score", "Notes", "Region"};

std::vector<std::string> importRow(int i) {
  return {"Contact " + std::to_string(i),
          "contact" + std::to_string(i) + "@example.org",
          "City " + std::to_string(i % 97),
          "+49 30 " + std::to_string(1000000 + i),
          i % 3 == 0 ? "gold" : (i % 3 == 1 ? "silver" : "bronze"),
          std::to_string(i % 5000) + "." + std::to_string(10 + i % 90),
          "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19),
          std::to_string(i % 1000),
          "note for contact " + std::to_string(i),
          "Region " + std::to_string(i % kImportRegions)};
}

const ImportFiles& importFiles() {
  // Held to the end of the run, so that its folder goes with it.
  static const std::unique_ptr<ImportFiles> made = [] {
    auto files = std::make_unique<ImportFiles>();
    files->csv = files->dir / "contacts.csv";
    std::ofstream out(files->csv);
    for (std::size_t c = 0; c < std::size(kImportHeader); ++c)
      out << (c == 0 ? "" : ",") << kImportHeader[c];
    out << "\n";
    for (int i = 1; i <= kImportRows; ++i) {
      files->cells.push_back(importRow(i));
      const std::vector<std::string>& row = files->cells.back();
      for (std::size_t c = 0; c < row.size(); ++c) out << (c == 0 ? "" : ",") << row[c];
      out << "\n";
    }
    out.close();
    files->master = files->dir / "master";
    auto app = CorvantaApp::open(files->master.string());
    std::vector<OpCall> build = {{"set_entity", Json{{"name", "region"}, {"kind", "master"}}},
                                 {"set_entity", Json{{"name", "contact"}, {"kind", "master"}}}};
    const std::pair<const char*, const char*> fields[] = {
        {"email", "text"},    {"city", "text"},   {"phone", "text"},    {"tier", "text"},
        {"balance", "money"}, {"joined", "date"}, {"score", "integer"}, {"notes", "text"}};
    for (const auto& [name, type] : fields) {
      build.push_back({"set_field", Json{{"entity", "contact"}, {"name", name}, {"type", type}}});
    }
    build.push_back({"set_ref", Json{{"from", "contact"}, {"to", "region"}}});
    if (app->applyAll(build).failedAt) std::abort();
    corvanta::internals::appDatabase(*app).exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
        "INSERT INTO region (id, name) SELECT i + 1, 'Region ' || i FROM n");
    return files;
  }();
  return *made;
}

std::unique_ptr<CorvantaApp> importBenchApp(const ImportFiles& files, bool withMaster) {
  const std::filesystem::path folder = files.dir / "round";
  std::filesystem::remove_all(folder);
  if (withMaster) {
    std::filesystem::copy(files.master, folder, std::filesystem::copy_options::recursive);
  }
  return CorvantaApp::open(folder.string());
}

// Runs one import round per iteration on a fresh application.
template <typename Round>
void importRounds(benchmark::State& state, bool withMaster, const Round& round) {
  const ImportFiles& files = importFiles();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = importBenchApp(files, withMaster);
    bench::resetPeak();
    state.ResumeTiming();
    round(*app, files);
    state.PauseTiming();
    peak = std::max(peak, bench::statusMiB("VmHWM:"));
    app.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kImportRows);
  state.counters["peak_mib"] = peak;
}

void importCall(CorvantaApp& app, const Json& args) {
  const BatchResult result = app.applyAll({{"import_csv", args}});
  if (result.failedAt) {
    std::fprintf(stderr, "%s\n", result.results.back().text.c_str());
    std::abort();
  }
}

void BM_ImportPlanNewEntity(benchmark::State& state) {
  importRounds(state, false, [](CorvantaApp& app, const ImportFiles& files) {
    benchmark::DoNotOptimize(previewCsv(app, files.csv.string(), "master").columns.size());
  });
}
BENCHMARK(BM_ImportPlanNewEntity)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportNewEntity(benchmark::State& state) {
  importRounds(state, false, [](CorvantaApp& app, const ImportFiles& files) {
    importCall(app, Json{{"path", files.csv.string()}, {"kind", "master"}});
  });
}
BENCHMARK(BM_ImportNewEntity)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportIntoMaster(benchmark::State& state) {
  importRounds(state, true, [](CorvantaApp& app, const ImportFiles& files) {
    importCall(app, Json{{"path", files.csv.string()}, {"entity", "contact"}});
  });
}
BENCHMARK(BM_ImportIntoMaster)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows, already split, into the master's table with one prepared
// INSERT in one transaction; the link column gets its region's id.
void BM_ImportRawInsertBaseline(benchmark::State& state) {
  importRounds(state, true, [](CorvantaApp& app, const ImportFiles& files) {
    base::Database& db = corvanta::internals::appDatabase(app);
    db.exec("BEGIN");
    base::Statement insert = db.prepare(
        "INSERT INTO contact (name, email, city, phone, tier, balance, joined, score, notes, "
        "region_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const std::vector<std::string>& row : files.cells) {
      for (int c = 0; c < 9; ++c) insert.bind(c + 1, row[static_cast<std::size_t>(c)]);
      insert.bind(10, static_cast<std::int64_t>(std::stoi(row[9].substr(7)) + 1));
      insert.exec();
    }
    db.exec("COMMIT");
  });
}
BENCHMARK(BM_ImportRawInsertBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
