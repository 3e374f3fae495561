// Saves per second through the records layer on a model of twenty entities
// with five rules each, one of them reading sum(payments.amount) through the
// payments' link, beside a raw prepared INSERT of the same values, in one
// run. Each round saves into one transaction so both sides pay the same
// commit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using corvanta::CorvantaApp;
using corvanta::OpCall;

// Times the same payment rows written two ways: through Records::save, and through a prepared
// INSERT on the same database. Both benchmarks take their application from saveShop, which builds
// the model and the accounts on the first call and hands back that one instance afterwards. Each
// round begins a transaction, writes kSavesPerRound payments and rolls back with the timer paused,
// so neither benchmark leaves rows behind for the next round or for the other.
constexpr int kSaveEntities = 20;
constexpr int kSavesPerRound = 2000;

struct SaveShop {
  bench::ScratchDir dir{"cv-save-bench"};
  std::unique_ptr<CorvantaApp> app;
};

std::vector<OpCall> saveBenchRules(const std::string& entity, bool reverse) {
  std::vector<OpCall> calls;
  const char* const checks[] = {"amount >= 0", "qty < 100000", "name != ''", "qty >= 0",
                                "amount < 100000000"};
  for (int r = 0; r < 5; ++r) {
    std::string check = checks[r];
    // Replaces the last check instead of adding one, so account has five rules like the others and
    // only its fifth reads other records.
    if (reverse && r == 4) check = "sum(payments.amount) <= amount";
    calls.push_back({"set_rule", Json{{"entity", entity},
                                      {"name", "rule_" + std::to_string(r)},
                                      {"check", check},
                                      {"message", "rule " + std::to_string(r) + " is broken"}}});
  }
  return calls;
}

// Nineteen masters and "payment", each with a name, an amount and a
// quantity and five rules; payments link to "account", whose last rule
// sums its payments.
SaveShop& saveShop() {
  static SaveShop* made = [] {
    auto* shop = new SaveShop;
    shop->app = CorvantaApp::open((shop->dir / "shop").string());
    std::vector<OpCall> calls;
    std::vector<std::string> names = {"account", "payment"};
    for (int e = 2; e < kSaveEntities; ++e) names.push_back("entity_" + std::to_string(e));
    for (const std::string& name : names) {
      calls.push_back({"set_entity", Json{{"name", name}, {"kind", "master"}}});
      calls.push_back({"set_field", Json{{"entity", name}, {"name", "amount"}, {"type", "money"}}});
      calls.push_back({"set_field", Json{{"entity", name}, {"name", "qty"}, {"type", "integer"}}});
    }
    // The link goes in ahead of the rules because account's fifth rule reaches payments.amount
    // through it.
    calls.push_back({"set_ref", Json{{"from", "payment"}, {"to", "account"}}});
    for (const std::string& name : names) {
      for (OpCall& call : saveBenchRules(name, name == "account")) calls.push_back(call);
    }
    const corvanta::BatchResult built = shop->app->applyAll(calls);
    if (built.failedAt) {
      std::fprintf(stderr, "%s\n", built.results.back().text.c_str());
      std::abort();
    }
    // Ids run from 1 to 1000, the range that both benchmarks link to. A round gives each account
    // two payments of 1250 stored units, so its sum of 2500 stays far below 9000000000 and the
    // rule holds on every save.
    corvanta::internals::appDatabase(*shop->app)
        .exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO account (id, name, amount, qty) SELECT i, 'account ' || i, 9000000000, 1 "
            "FROM n");
    return shop;
  }();
  return *made;
}

void BM_SavePayments(benchmark::State& state) {
  SaveShop& shop = saveShop();
  corvanta::Records records(*shop.app);
  for (auto _ : state) {
    corvanta::internals::appDatabase(*shop.app).exec("BEGIN");
    for (int i = 0; i < kSavesPerRound; ++i) {
      benchmark::DoNotOptimize(
          records.save("payment", Json{{"name", "payment " + std::to_string(i)},
                                       {"amount", 12.5},
                                       {"qty", i},
                                       {"account", 1 + i % 1000}}));
    }
    // Undoing the round is left out of the time, while BEGIN and the writes are counted on both
    // sides.
    state.PauseTiming();
    corvanta::internals::appDatabase(*shop.app).exec("ROLLBACK");
    state.ResumeTiming();
  }
  // Makes the report give saves per second: three iterations count as 6000 items.
  state.SetItemsProcessed(state.iterations() * kSavesPerRound);
}
BENCHMARK(BM_SavePayments)->Unit(benchmark::kMillisecond);

void BM_SaveRawInsertBaseline(benchmark::State& state) {
  SaveShop& shop = saveShop();
  base::Database& db = corvanta::internals::appDatabase(*shop.app);
  for (auto _ : state) {
    db.exec("BEGIN");
    // Prepared once a round, inside the timed part, so its cost is spread over 2000 inserts.
    base::Statement insert =
        db.prepare("INSERT INTO payment (name, amount, qty, account_id) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < kSavesPerRound; ++i) {
      // Values are bound as the table stores them: 1250 is the 12.5 given to Records::save. The
      // account id wraps the same way too, with i = 999 giving 1000 and i = 1000 giving 1 again.
      insert.bind(1, "payment " + std::to_string(i))
          .bind(2, std::int64_t{1250})
          .bind(3, i)
          .bind(4, std::int64_t{1 + i % 1000})
          .exec();
    }
    state.PauseTiming();
    db.exec("ROLLBACK");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSavesPerRound);
}
BENCHMARK(BM_SaveRawInsertBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
