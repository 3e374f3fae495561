// Opening the record page of a customer that 750,000 of 1,000,000 invoices
// refer to (offscreen): the page with its related list of invoices, until
// the list's first rows show. A 5 ms timer runs on the GUI thread
// throughout; counter "gui_wait_ms" is the longest gap between two of its
// ticks (goal at most 100 ms), "page_ms" the time the page took to be made,
// and "rows_ms" the time from the start until the related table shows its
// rows. The worst of the iterations is reported, and "rows_best_ms", the
// best (the first iteration also starts the store's reader).
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_app/record_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"
#include "gui_wait.h"
#include "offscreen_qt.h"
#include "open_store.h"
#include "scratch_dir.h"

namespace list_home_bench {
std::string makeShop(const bench::ScratchDir& scratch, int count, bool summaries);
}

namespace record_page_related_bench {
namespace {

using base::Json;
using namespace corvanta;
using bench::GapProbe;
using bench::msSince;
using bench::runEvents;
using Clock = bench::GuiClock;

constexpr int kInvoices = 1'000'000;
// Customer 1 is referred to by three invoices in four, customer 2 by the
// rest.
constexpr std::int64_t kMany = 1;

// The invoices of list_home_bench.cpp, with customers they refer to.
std::string makeShop(const bench::ScratchDir& scratch) {
  const std::string folder = list_home_bench::makeShop(scratch, kInvoices, false);
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  const std::vector<OpCall> ops = {
      {"set_entity", Json{{"name", "customer"}, {"kind", "master"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "name"}, {"type", "text"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}},
  };
  if (app->applyAll(ops, "bench").failedAt) std::abort();
  base::Database& db = internals::appDatabase(*app);
  base::Transaction transaction(db);
  db.exec("INSERT INTO customer (id, name) VALUES (1, 'Acme'), (2, 'Bolt')");
  db.exec("UPDATE invoice SET customer_id = CASE WHEN id % 4 = 0 THEN 2 ELSE 1 END");
  transaction.commit();
  app->close();
  return folder;
}

void BM_RecordPageRelated1M(benchmark::State& state) {
  bench::offscreenQt();
  bench::ScratchDir scratch("record-page-related-bench");
  bench::OpenStore open(makeShop(scratch));
  bench::NoActions actions;
  double longest = 0;
  double making = 0;
  double rows = 0;
  double rowsBest = 1e9;
  for (auto _ : state) {
    GapProbe probe;
    runEvents({}, 20);
    const Clock::time_point start = Clock::now();
    {
      RecordPage page(*open.store, actions, "customer", kMany);
      page.resize(1000, 700);
      page.show();
      making = std::max(making, msSince(start));
      runEvents([&page] {
        auto* table = page.findChild<QTableView*>("related-table");
        return table != nullptr && table->model()->rowCount() > 0;
      });
      rows = std::max(rows, msSince(start));
      rowsBest = std::min(rowsBest, msSince(start));
      longest = std::max(longest, probe.longest());
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The page's widgets go, and its reads with them.
    runEvents({}, 20);
  }
  state.counters["gui_wait_ms"] = longest;
  state.counters["page_ms"] = making;
  state.counters["rows_ms"] = rows;
  state.counters["rows_best_ms"] = rowsBest;
}

}  // namespace

BENCHMARK(BM_RecordPageRelated1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace record_page_related_bench
