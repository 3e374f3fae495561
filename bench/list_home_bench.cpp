// The list page and Home (offscreen), each beside its floor in the same run
// (counter "ratio", paired_timing.h):
// - the first paint of the list page of 50,000 invoices against
//   Records::list of the same rows; goal at most 1.5;
// - one search keystroke on that page, until the page is read again and
//   repainted, against Records::list with the same search; goal at most
//   1.5;
// - one Home redraw with 10 summaries over 100,000 invoices, until its
//   answer is shown, against the same 10 Records::summarize calls alone;
//   goal at most 1.3.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QLineEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "answered.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "base/sqlite.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/list_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/testing/app_internals.h"
#include "offscreen_qt.h"
#include "open_store.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace list_home_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

// A folder with `count` invoices (note, money amount, state, date) and, when
// asked, ten summaries over them.
std::string makeShop(const ScratchDir& scratch, int count, bool summaries) {
  const std::string folder = (scratch / "Bench.vemilota").string();
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  std::vector<OpCall> ops = {
      {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "amount"}, {"type", "money"}}},
      {"set_states", Json{{"entity", "invoice"}, {"states", "draft, sent, paid"}}},
  };
  if (app->applyAll(ops, "bench").failedAt) std::abort();
  base::Database& db = internals::appDatabase(*app);
  base::Transaction transaction(db);
  base::Statement insert(
      db, "INSERT INTO invoice (note, amount, status, date) VALUES (?1, ?2, ?3, ?4)");
  const char* states[] = {"draft", "sent", "paid"};
  for (int i = 0; i < count; ++i) {
    insert.bind(1, "order " + std::to_string(i));
    insert.bind(2, std::int64_t(100 + i % 9973));
    insert.bind(3, std::string(states[i % 3]));
    char date[16];
    std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
    insert.bind(4, std::string(date));
    insert.exec();
  }
  transaction.commit();
  if (summaries) {
    const std::vector<Json> specs = {
        {{"name", "revenue"}, {"measure", "sum of amount"}},
        {{"name", "invoices"}, {"measure", "count"}},
        {{"name", "average"}, {"measure", "average amount"}},
        {{"name", "largest"}, {"measure", "max amount"}},
        {{"name", "smallest"}, {"measure", "min amount"}},
        {{"name", "by_state"},
         {"measure", "sum of amount"},
         {"group_by", "status"},
         {"chart", "bar"}},
        {{"name", "monthly"},
         {"measure", "sum of amount"},
         {"group_by", "month of date"},
         {"chart", "line"}},
        {{"name", "shares"}, {"measure", "count"}, {"group_by", "status"}, {"chart", "pie"}},
        {{"name", "states"}, {"measure", "count"}, {"group_by", "status"}, {"chart", "table"}},
        {{"name", "paid"}, {"measure", "sum of amount"}, {"filter", "status = 'paid'"}},
    };
    std::vector<OpCall> more;
    for (Json spec : specs) {
      spec["entity"] = "invoice";
      more.push_back({"set_summary", spec});
    }
    if (app->applyAll(more, "bench").failedAt) std::abort();
  }
  app->close();
  return folder;
}

using Open = bench::OpenStore;

void BM_ListPageFirstPaint(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("list-page-bench");
  Open open(makeShop(scratch, 50'000, false));
  Records& records = open.store->records();
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(records.list("invoice")); },
      [&] {
        ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
        page.resize(1280, 800);
        page.show();
        page.repaint();
        if (page.recordCount() != 50'000) std::abort();
      });
}
BENCHMARK(BM_ListPageFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListPageKeystroke(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("list-page-bench");
  Open open(makeShop(scratch, 50'000, false));
  Records& records = open.store->records();
  ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
  page.resize(1280, 800);
  page.show();
  auto* search = page.findChild<QLineEdit*>("list-search");
  // Alternating between two searches that each keep a tenth of the rows.
  int n = 0;
  std::string typed;
  bench::pairedRatio(
      state,
      [&] {
        ListOptions options;
        options.search = typed;
        benchmark::DoNotOptimize(records.list("invoice", options));
      },
      [&] {
        typed = n++ % 2 == 0 ? "order 1" : "order 2";
        search->setText(QString::fromStdString(typed));
        // The search runs once the keystrokes waiting have arrived.
        QCoreApplication::processEvents();
        page.repaint();
      });
}
BENCHMARK(BM_ListPageKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HomeRedraw(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("home-bench");
  Open open(makeShop(scratch, 100'000, true));
  Records& records = open.store->records();
  HomePage page(
      *open.store, [](const std::string&) {}, [](const std::string&, std::int64_t) {});
  page.resize(1280, 800);
  page.show();
  const std::vector<Summary> summaries = records.model().summaries;
  bench::pairedRatio(
      state,
      [&] {
        for (const Summary& summary : summaries) {
          benchmark::DoNotOptimize(records.summarize(summary));
        }
      },
      [&] {
        // The cards are read off the GUI thread: the redraw ends once
        // their answer is shown.
        page.rebuild();
        bench::answered(*open.store);
        page.repaint();
      });
}
BENCHMARK(BM_HomeRedraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace list_home_bench
