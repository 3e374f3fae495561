// Cost of the engine around operations: a batch of fifty operations on an
// application of thirty entities (savepoints, journal, model versions, index
// sync), and the refresh that runs before every read when nothing changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using corvanta::CorvantaApp;
using corvanta::OpCall;

// Returns a path inside a new unique directory, without creating the last part. The benchmarks
// delete the parent of that path when they end, so whatever they put beside the folder goes too.
std::string tempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / "cv_bench_XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, which is why pattern is a mutable string and
  // is used again below.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/" + name;
}

const char* kindFor(int i) {
  static constexpr const char* kinds[] = {"master", "document", "log"};
  // Cycles through the kinds: 0 is master, 1 document, 2 log, 3 master again.
  return kinds[i % 3];
}

// A folder whose app.db holds thirty entities made by set_entity.
std::string thirtyEntities() {
  const std::string folder = tempFolder("bench.vemilota");
  auto app = CorvantaApp::open(folder);
  std::vector<OpCall> batch;
  for (int i = 0; i < 30; ++i) {
    batch.push_back(
        {"set_entity", Json{{"name", "thing_" + std::to_string(i)}, {"kind", kindFor(i)}}});
  }
  // A seed with missing entities would make the timings meaningless, so the run stops here.
  if (app->applyAll(batch).failedAt) std::abort();
  return folder;
}

// Fifty calls: new entities of every kind, and lines for every fifth.
std::vector<OpCall> fiftyOperations() {
  std::vector<OpCall> batch;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "extra_" + std::to_string(i);
    if (i % 5 == 4) {
      // The target is the entity added three calls earlier, so the order of the batch matters. At
      // i = 4 it is extra_1, a document; at 9 extra_6, a master; at 14 extra_11, a log. In all, 40
      // calls set an entity and 10 set lines.
      batch.push_back({"set_lines", Json{{"entity", "extra_" + std::to_string(i - 3)}}});
      continue;
    }
    batch.push_back({"set_entity", Json{{"name", name}, {"kind", kindFor(i)}}});
  }
  return batch;
}

// Times applyAll alone. Each round gets its own copy of the seed database, because the batch adds
// the same names each time and a second run on one folder would no longer add new entities.
// Copying, opening, closing and deleting happen while the timer is paused.
void BM_Batch50On30Entities(benchmark::State& state) {
  const std::string seed = thirtyEntities();
  const std::vector<OpCall> batch = fiftyOperations();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copies are named beside the seed, such as bench.vemilota_0, so they share its temporary
    // parent.
    const std::string folder = seed + "_" + std::to_string(round++);
    fs::create_directories(folder);
    fs::copy_file(seed + "/app.db", folder + "/app.db");
    auto app = CorvantaApp::open(folder);
    state.ResumeTiming();
    corvanta::BatchResult out = app->applyAll(batch);
    // Reports the text of the last result and stops further rounds; the rest of this round still
    // runs and removes its folder.
    if (out.failedAt) state.SkipWithError(out.results.back().text.c_str());
    state.PauseTiming();
    // The application is closed before its files are deleted.
    app.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  fs::remove_all(fs::path(seed).parent_path());
}
BENCHMARK(BM_Batch50On30Entities)->Unit(benchmark::kMillisecond);

// A model of about 200 KB, stored as the newest version with its tables.
std::string bigModelFolder() {
  const std::string folder = tempFolder("big.vemilota");
  corvanta::AppModel model("big");
  std::string tables;
  // 86 entities of 20 fields make 1,720 fields; their labels and help texts account for part of
  // the size. Changing either count changes the size the benchmark names state.
  for (int e = 0; e < 86; ++e) {
    const std::string name = "entity_" + std::to_string(e);
    corvanta::Entity entity(model.newId("e"), name, "master", "field_0");
    entity.label = "Entity number " + std::to_string(e);
    for (int f = 0; f < 20; ++f) {
      corvanta::Field field(model.newId("f"), "field_" + std::to_string(f),
                            f % 2 ? "money" : "text");
      field.label = "Field " + std::to_string(f) + " of " + name;
      field.help = "What goes into field " + std::to_string(f);
      entity.fields.push_back(field);
    }
    model.entities.push_back(entity);
    // Each table gets only an id column; the twenty fields exist in the model JSON alone.
    tables += "CREATE TABLE \"" + name + "\" (id INTEGER PRIMARY KEY);";
  }
  {
    // The inner scope closes this application before the folder is returned, so the benchmarks
    // open it anew and load the stored model. The row is written straight to the database instead
    // of through operations, and BM_ReadModel200KB selects it by the same version number, 1.
    auto app = CorvantaApp::open(folder);
    corvanta::internals::appDatabase(*app).exec(tables);
    corvanta::internals::appDatabase(*app)
        .prepare("INSERT INTO _cv_model (version, json) VALUES (1, ?)")
        .bind(1, model.toJsonText())
        .exec();
  }
  return folder;
}

void BM_RefreshUnchanged200KB(benchmark::State& state) {
  const std::string folder = bigModelFolder();
  auto app = CorvantaApp::open(folder);
  // Reports the real size of the loaded model, worked out before the loop so that it isn't timed.
  state.counters["model_bytes"] = static_cast<double>(app->model().toJsonText().size());
  // Nothing writes to the database between calls, so each refresh meets an unchanged model.
  for (auto _ : state) app->refresh();
  app.reset();
  fs::remove_all(fs::path(folder).parent_path());
}
BENCHMARK(BM_RefreshUnchanged200KB)->Unit(benchmark::kMicrosecond);

// What every refresh would cost if it read and decoded the model each time.
void BM_ReadModel200KB(benchmark::State& state) {
  const std::string folder = bigModelFolder();
  auto app = CorvantaApp::open(folder);
  for (auto _ : state) {
    auto json = corvanta::internals::appDatabase(*app).scalar(
        "SELECT json FROM _cv_model WHERE version = 1");
    // Query and decoding are both inside the timed loop. std::get throws if the column comes back
    // as anything but text.
    auto model = corvanta::AppModel::fromJsonText(std::get<std::string>(*json));
    benchmark::DoNotOptimize(model);
  }
  app.reset();
  fs::remove_all(fs::path(folder).parent_path());
}
BENCHMARK(BM_ReadModel200KB)->Unit(benchmark::kMicrosecond);

}  // namespace
