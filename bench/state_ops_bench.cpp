// set_states on an entity of 100,000 records, beside its floor: the SQL the
// operation runs on the records, in one write transaction, plus one
// toJsonText of the model (what storing the new version costs at least).
// Two cases: the same states again (nothing moves), and a state dropped that
// a third of the records hold (copied to the archive, then reset).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using corvanta::CorvantaApp;

constexpr int kRecords = 100000;

// An order document with the states new > open > done and 100,000 records,
// a third in each state.
void seedOrders(const fs::path& folder) {
  auto app = CorvantaApp::open(folder.string());
  auto ok = [&](const char* op, Json args) {
    if (!app->applyOne(op, args, "human", std::nullopt).ok) std::abort();
  };
  ok("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  ok("set_states", Json{{"entity", "order"}, {"states", "new > open > done"}});
  base::Transaction write(corvanta::internals::appDatabase(*app));
  base::Statement insert = corvanta::internals::appDatabase(*app).prepare(
      "INSERT INTO \"order\" (number, status) VALUES (?, ?)");
  static constexpr const char* kStates[] = {"new", "open", "done"};
  for (int i = 0; i < kRecords; ++i) {
    insert.bind(1, static_cast<std::int64_t>(i)).bind(2, kStates[i % 3]).exec();
  }
  write.commit();
}

// A fresh copy of the seeded folder for each round, made outside the timing.
class OrderFolders {
 public:
  OrderFolders() : _dir("cv-states-bench") { seedOrders(_dir / "seed.vemilota"); }

  fs::path next() {
    const fs::path folder = _dir / ("round_" + std::to_string(_round++) + ".vemilota");
    fs::create_directories(folder);
    fs::copy_file(_dir / "seed.vemilota" / "app.db", folder / "app.db");
    return folder;
  }

 private:
  bench::ScratchDir _dir;
  int _round = 0;
};

const char* statesFor(std::int64_t dropOne) { return dropOne ? "new > done" : "new > open > done"; }

void BM_SetStates100k(benchmark::State& state) {
  OrderFolders folders;
  const Json args{{"entity", "order"}, {"states", statesFor(state.range(0))}};
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = folders.next();
    auto app = CorvantaApp::open(folder.string());
    state.ResumeTiming();
    corvanta::OpResult result = app->applyOne("set_states", args, "human", std::nullopt);
    state.PauseTiming();
    if (!result.ok) state.SkipWithError(result.text.c_str());
    app.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetStates100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The statements set_states runs on the records, written out by hand.
void runStatesSql(base::Database& db, bool dropOne) {
  const std::string known = dropOne ? "'new', 'done'" : "'new', 'open', 'done'";
  const std::string outside = "\"status\" NOT IN (" + known + ")";
  base::Transaction write(db);
  const std::int64_t outdated = db.scalarInt(
      "SELECT count(*) FROM \"order\" WHERE \"status\" IS "
      "NOT NULL AND " +
      outside);
  if (outdated > 0) {
    db.exec("ALTER TABLE \"order\" ADD COLUMN \"_arch_9_status\" TEXT");
    db.exec("UPDATE \"order\" SET \"_arch_9_status\" = \"status\" WHERE " + outside);
  }
  db.exec(
      "UPDATE \"order\" SET \"status\" = 'new', \"updated_at\" = "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE \"status\" IS NULL OR " +
      outside);
  write.commit();
}

void BM_SetStates100kRawSql(benchmark::State& state) {
  OrderFolders folders;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = folders.next();
    auto app = CorvantaApp::open(folder.string());
    state.ResumeTiming();
    runStatesSql(corvanta::internals::appDatabase(*app), state.range(0) != 0);
    benchmark::DoNotOptimize(app->model().toJsonText());
    state.PauseTiming();
    app.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetStates100kRawSql)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
