// Cost of remove and restore of an entity with 100,000 records and a line
// entity of 1,000,000, beside the ALTER TABLE ... RENAME statements that
// move the two tables into the archive and back. Neither may copy rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using corvanta::CorvantaApp;

constexpr const char* kFillOrders =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
    "INSERT INTO \"order\" (id, number, date) SELECT i, i, '2026-01-01' FROM n";
constexpr const char* kFillLines =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
    "INSERT INTO order_line (parent_id, position, description) "
    "SELECT i / 10 + 1, i % 10, 'line' FROM n";

// A document "order" with its line entity "order_line", both filled.
std::unique_ptr<CorvantaApp> filledApp(const bench::ScratchDir& dir) {
  auto app = CorvantaApp::open((dir / "bench.vemilota").string());
  const corvanta::BatchResult made =
      app->applyAll({{"set_entity", Json{{"name", "order"}, {"kind", "document"}}},
                     {"set_lines", Json{{"entity", "order"}}}});
  if (made.failedAt) std::abort();
  corvanta::internals::appDatabase(*app).exec("BEGIN");
  corvanta::internals::appDatabase(*app).exec(kFillOrders);
  corvanta::internals::appDatabase(*app).exec(kFillLines);
  corvanta::internals::appDatabase(*app).exec("COMMIT");
  return app;
}

bool applied(CorvantaApp& app, const char* op, const Json& args) {
  return app.applyOne(op, args, "human", std::nullopt).ok;
}

// Removes the order and answers the sequence number its entries carry.
std::int64_t removeOrder(CorvantaApp& app) {
  const std::int64_t seq = corvanta::internals::nextSeq(app);
  if (!applied(app, "remove", Json{{"name", "order"}})) std::abort();
  return seq;
}

void restoreOrder(CorvantaApp& app, std::int64_t seq) {
  const std::string prefix = std::to_string(seq) + ":entity:";
  if (!applied(app, "restore", Json{{"archive", prefix + "order"}}) ||
      !applied(app, "restore", Json{{"archive", prefix + "order_line"}})) {
    std::abort();
  }
}

void BM_RemoveEntityWithLines(benchmark::State& state) {
  const bench::ScratchDir dir("cv_remove");
  auto app = filledApp(dir);
  for (auto _ : state) {
    const std::int64_t seq = removeOrder(*app);
    state.PauseTiming();
    restoreOrder(*app, seq);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveEntityWithLines)->Unit(benchmark::kMillisecond);

void BM_RestoreEntityWithLines(benchmark::State& state) {
  const bench::ScratchDir dir("cv_restore");
  auto app = filledApp(dir);
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t seq = removeOrder(*app);
    state.ResumeTiming();
    restoreOrder(*app, seq);
  }
}
BENCHMARK(BM_RestoreEntityWithLines)->Unit(benchmark::kMillisecond);

// The renames alone, each direction in its own transaction as the
// operations run.
void BM_RenameTablesBaseline(benchmark::State& state) {
  const bench::ScratchDir dir("cv_rename");
  auto app = filledApp(dir);
  base::Database& db = corvanta::internals::appDatabase(*app);
  for (auto _ : state) {
    db.exec("BEGIN IMMEDIATE");
    db.exec("ALTER TABLE order_line RENAME TO _arch_1_order_line");
    db.exec("ALTER TABLE \"order\" RENAME TO _arch_1_order");
    db.exec("COMMIT");
    db.exec("BEGIN IMMEDIATE");
    db.exec("ALTER TABLE _arch_1_order RENAME TO \"order\"");
    db.exec("ALTER TABLE _arch_1_order_line RENAME TO order_line");
    db.exec("COMMIT");
  }
}
BENCHMARK(BM_RenameTablesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
