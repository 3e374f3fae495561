// find with a condition over 100,000 customers (the first five and the
// total) and naming one customer by its title, beside the same queries
// written by hand, in one run. Naming compares titles among at most 50
// search candidates; it must never read the whole table per lookup.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using namespace corvanta;

constexpr int kFindCustomers = 100'000;
// About one customer in a hundred has a balance above this (in cents).
constexpr std::int64_t kFindBalance = 99'000'000;

struct FindShop {
  bench::ScratchDir dir{"cv-find-bench"};
  std::unique_ptr<CorvantaApp> app;
};

// Makes the shop on the first call and hands the same one to all four benchmarks, which only read
// from it. The entity and its fields are made through operations, the rows by direct SQL, which is
// much quicker for this many.
FindShop& findShop() {
  static FindShop* made = [] {
    auto* shop = new FindShop;
    shop->app = CorvantaApp::open((shop->dir / "shop").string());
    const BatchResult built = shop->app->applyAll(
        {{"set_entity", Json{{"name", "customer"}, {"kind", "master"}}},
         {"set_field", Json{{"entity", "customer"}, {"name", "city"}, {"type", "text"}}},
         {"set_field", Json{{"entity", "customer"}, {"name", "tier"}, {"type", "text"}}},
         {"set_field", Json{{"entity", "customer"}, {"name", "balance"}, {"type", "money"}}}});
    if (built.failedAt) std::abort();
    base::Database& db = corvanta::internals::appDatabase(*shop->app);
    db.exec("BEGIN");
    // The recursive query counts i from 1 to 100000 and derives each column from it. Balances are
    // whole cents, spread by the multiplication and the remainder: i = 1 gives 7919, i = 12627
    // gives 99993213, which is above kFindBalance, and i = 12628 wraps round to 1132.
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO customer (id, name, city, tier, balance) SELECT i, 'customer ' || i, "
        "'city ' || (i % 50), CASE i % 3 WHEN 0 THEN 'gold' ELSE 'silver' END, "
        "(i * 7919) % 100000000 FROM n");
    db.exec("COMMIT");
    return shop;
  }();
  return *made;
}

void BM_FindByCondition(benchmark::State& state) {
  FindShop& shop = findShop();
  // The filter is written in whole money units while the column holds cents, so 99000000 is
  // divided by 100 and the condition reads "balance > 990000".
  const Args args("find", Json{{"entity", "customer"},
                               {"filter", "balance > " + std::to_string(kFindBalance / 100)},
                               {"limit", "5"}});
  // Both sides must find the same customers.
  const std::int64_t total = corvanta::internals::appDatabase(*shop.app).scalarInt(
      "SELECT count(*) FROM customer WHERE balance > ?", {kFindBalance});
  // Checks once, before timing, that the operation shows five rows and reports the total that
  // plain SQL counts. The space after the number matters: without it a total of 101 would also
  // accept 1012.
  if (!Data(*shop.app).find(args).text.starts_with("5 of " + std::to_string(total) + " ")) {
    std::abort();
  }
  for (auto _ : state) {
    const OpResult found = Data(*shop.app).find(args);
    if (!found.ok) std::abort();
    benchmark::DoNotOptimize(found.text.size());
  }
}
BENCHMARK(BM_FindByCondition)->Unit(benchmark::kMillisecond);

// Does by hand what the find call returns: one query for the first five names in case-insensitive
// order, one for the total, and text put together from the rows. The statement is prepared in each
// round, so that cost is included.
void BM_HandFindByCondition(benchmark::State& state) {
  FindShop& shop = findShop();
  base::Database& db = corvanta::internals::appDatabase(*shop.app);
  for (auto _ : state) {
    base::Statement first = db.prepare(
        "SELECT id, name, city, tier, balance FROM customer WHERE balance > ? "
        "ORDER BY name COLLATE NOCASE ASC LIMIT 5");
    first.bind(1, kFindBalance);
    std::string text;
    while (first.step()) {
      text += "#" + std::to_string(first.getInt(0)) + " " + first.getText(1) + ": city " +
              first.getText(2) + ", tier " + first.getText(3) + ", balance " +
              std::to_string(first.getInt(4));
    }
    // LIMIT 5 hides how many rows match, so the total needs a count of its own.
    const std::int64_t total =
        db.scalarInt("SELECT count(*) FROM customer WHERE balance > ?", {kFindBalance});
    benchmark::DoNotOptimize(text.size() + static_cast<std::size_t>(total));
  }
}
BENCHMARK(BM_HandFindByCondition)->Unit(benchmark::kMillisecond);

// A title in the middle of the table, so neither side finds it at once.
const std::string kFindTitle = "Customer 51234";

// Looking up the entity stays outside the loop, so the timing covers only the step from a title to
// its record.
void BM_RecordOfByTitle(benchmark::State& state) {
  FindShop& shop = findShop();
  Records records(*shop.app);
  const Entity customer = records.entity("customer");
  for (auto _ : state) {
    benchmark::DoNotOptimize(Data::recordOf(records, customer, Json(kFindTitle)));
  }
}
BENCHMARK(BM_RecordOfByTitle)->Unit(benchmark::kMillisecond);

// The two steps of a lookup by title: a LIKE search that yields at most 50 candidates, then an
// exact comparison in code.
void BM_HandRecordOfByTitle(benchmark::State& state) {
  FindShop& shop = findShop();
  base::Database& db = corvanta::internals::appDatabase(*shop.app);
  for (auto _ : state) {
    base::Statement candidates = db.prepare(
        "SELECT id, name FROM customer WHERE name LIKE ? ORDER BY name COLLATE NOCASE ASC "
        "LIMIT 50");
    // The stored name is "customer 51234" with a small c; SQLite's LIKE ignores ASCII case, so the
    // capital in the title still finds it. The leading % rules out an index search on name, so
    // rows are tested one after another.
    candidates.bind(1, "%" + kFindTitle + "%");
    std::int64_t id = 0;
    while (candidates.step()) {
      // LIKE also accepts names that merely contain the title: "Customer 512" would bring in
      // "customer 5120". Comparing the whole lowercased texts drops those. With equal titles the
      // last candidate would win, as the loop doesn't stop at a match.
      if (base::toLower(candidates.getText(1)) == base::toLower(kFindTitle)) {
        id = candidates.getInt(0);
      }
    }
    // Row ids start at 1, so 0 can stand for no match; the title is known to exist, and a miss
    // ends the run.
    if (id == 0) std::abort();
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_HandRecordOfByTitle)->Unit(benchmark::kMillisecond);

}  // namespace
