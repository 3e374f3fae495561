// The list page at the size of a real business, offscreen, each beside its
// floor in the same run (counter "ratio", paired_timing.h):
// - the first paint of the list page of 1,000,000 invoices against opening
//   app.db by hand and reading the count and the first 50 rows; goal at
//   most 2; the same sorted by the customer link's title;
// - one search keystroke on the page to the repainted page, at 10,000,
//   100,000 and 1,000,000 invoices (the time; goal at most 50 ms at
//   1,000,000), with the page's memory after it (counter "rss_mb", the
//   growth of the process's resident memory over the page's life, and
//   "records_read" of the last search): flat in the number of records;
// - the board's first paint (counter "records_read");
// - scrolling the table down screen by screen, then to its end (counter
//   "records_read" against "lines_shown"): only the windows of the lines
//   shown are read.
// The page reads off the GUI thread: each of these waits for its answers
// (list_page_wait_bench.cpp measures how long the GUI thread itself waits).
#include <QtCore/QCoreApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answered.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "base/sqlite.h"
#include "corvanta_app/list_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/testing/app_internals.h"
#include "offscreen_qt.h"
#include "open_store.h"
#include "paired_timing.h"
#include "peak_memory.h"
#include "scratch_dir.h"

namespace list_window_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

constexpr int kCustomers = 1000;

// A folder with `count` invoices (note, money amount, state, date, a link
// to one of 1,000 customers), written in one transaction.
std::string makeShop(const ScratchDir& scratch, int count) {
  const std::string folder = (scratch / ("Bench" + std::to_string(count) + ".vemilota")).string();
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  std::vector<OpCall> ops = {
      {"set_entity", Json{{"name", "customer"}, {"kind", "master"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "name"}, {"type", "text"}}},
      {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "amount"}, {"type", "money"}}},
      {"set_states", Json{{"entity", "invoice"}, {"states", "draft, sent, paid"}}},
      {"set_ref", Json{{"from", "invoice"}, {"to", "customer"}}},
      {"set_view", Json{{"entity", "invoice"}, {"name", "by_state"}, {"group_by", "status"}}},
  };
  if (app->applyAll(ops, "bench").failedAt) std::abort();
  base::Database& db = internals::appDatabase(*app);
  base::Transaction transaction(db);
  base::Statement customer(db, "INSERT INTO customer (id, name) VALUES (?1, ?2)");
  for (int i = 1; i <= kCustomers; ++i) {
    customer.bind(1, std::int64_t(i));
    customer.bind(2, "customer " + std::to_string((i * 7919) % kCustomers));
    customer.exec();
  }
  base::Statement insert(db,
                         "INSERT INTO invoice (note, amount, status, date, customer_id) VALUES "
                         "(?1, ?2, ?3, ?4, ?5)");
  const char* states[] = {"draft", "sent", "paid"};
  for (int i = 0; i < count; ++i) {
    insert.bind(1, "O" + std::to_string(i));
    insert.bind(2, std::int64_t(100 + i % 9973));
    insert.bind(3, std::string(states[i % 3]));
    char date[16];
    std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
    insert.bind(4, std::string(date));
    insert.bind(5, std::int64_t(1 + i % kCustomers));
    insert.exec();
  }
  transaction.commit();
  app->close();
  return folder;
}

using Open = bench::OpenStore;

}  // namespace list_window_bench

namespace bench {

// The list benchmarks' shop of `count` invoices (see makeShop), opened for
// the whole run.
corvanta::AppStore& listShop(int count);

}  // namespace bench

namespace list_window_bench {

// One shop per size for the whole run; their folders go when it ends.
Open& shop(int count) {
  static ScratchDir scratch("list-window-bench");
  static std::map<int, std::unique_ptr<Open>> made;
  std::unique_ptr<Open>& open = made[count];
  if (!open) open = std::make_unique<Open>(makeShop(scratch, count));
  return *open;
}

}  // namespace list_window_bench

corvanta::AppStore& bench::listShop(int count) { return *list_window_bench::shop(count).store; }

namespace list_window_bench {

// The floor: app.db opened by hand, its count and its first 50 rows read
// in the list's order (with the customer's title when it sorts by it).
void byHand(const std::string& folder, const std::string& order) {
  base::Database db(folder + "/app.db");
  benchmark::DoNotOptimize(db.scalarInt("SELECT count(*) FROM invoice"));
  const bool joined = order.find("c.") != std::string::npos;
  base::Statement page = db.prepare(
      "SELECT t.id, t.note, t.amount, t.status, t.date" +
      std::string(joined ? ", c.name FROM invoice t LEFT JOIN customer c ON c.id = t.customer_id"
                         : " FROM invoice t") +
      " ORDER BY " + order + " LIMIT 50");
  int rows = 0;
  while (page.step()) ++rows;
  if (rows != 50) std::abort();
}

void paint(ListPage& page, AppStore& store) {
  page.resize(1280, 800);
  page.show();
  QCoreApplication::processEvents();
  page.repaint();
  bench::answered(store);
  page.repaint();
}

void firstPaint(benchmark::State& state, const std::optional<std::string>& sort,
                const std::string& order) {
  bench::offscreenQt();
  Open& open = shop(1'000'000);
  const std::string folder = open.store->app().folder();
  bench::pairedRatio(
      state, [&] { byHand(folder, order); },
      [&] {
        ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
        if (sort) page.sortBy(*sort);
        paint(page, *open.store);
        if (page.recordCount() != 1'000'000) std::abort();
      });
}

void BM_ListPageFirstPaint1M(benchmark::State& state) {
  firstPaint(state, std::nullopt, "t.date DESC, t.id DESC");
}
BENCHMARK(BM_ListPageFirstPaint1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListPageFirstPaintByLinkTitle1M(benchmark::State& state) {
  firstPaint(state, "customer", "c.name COLLATE NOCASE ASC, t.id ASC");
}
BENCHMARK(BM_ListPageFirstPaintByLinkTitle1M)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The board of the same invoices: a column per state, each reading its
// first cards (counter "records_read").
void BM_ListBoardFirstPaint1M(benchmark::State& state) {
  bench::offscreenQt();
  Open& open = shop(1'000'000);
  std::int64_t read = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
    page.chooseBoard(true);
    paint(page, *open.store);
    if (!page.boardShown()) std::abort();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    read = page.recordsRead();
  }
  state.counters["records_read"] = double(read);
}
BENCHMARK(BM_ListBoardFirstPaint1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke: the text changes, the coalesced search runs on the loop,
// the page repaints.
void BM_ListPageKeystrokeAtScale(benchmark::State& state) {
  bench::offscreenQt();
  const int count = int(state.range(0));
  Open& open = shop(count);
  const double before = bench::statusMiB("VmRSS:");
  ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
  paint(page, *open.store);
  auto* search = page.findChild<QLineEdit*>("list-search");
  // Alternating between a search that keeps one record in ten and one that
  // keeps a single record.
  int n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string typed = n++ % 2 == 0 ? "O1" : "O" + std::to_string(count - 1);
    search->setText(QString::fromStdString(typed));
    page.rebuild();
    bench::answered(*open.store);
    page.repaint();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rss_mb"] = bench::statusMiB("VmRSS:") - before;
  state.counters["records_read"] = double(page.recordsRead());
}
BENCHMARK(BM_ListPageKeystrokeAtScale)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(10);

// Scrolling the 1,000,000-line table down a screen at a time for 200
// screens, then to its end at once.
void BM_ListTableScrollToEnd1M(benchmark::State& state) {
  bench::offscreenQt();
  Open& open = shop(1'000'000);
  ListPage page(*open.store, "invoice", std::nullopt, [](auto) {});
  paint(page, *open.store);
  auto* table = page.findChild<QTableView*>("list-table");
  QScrollBar* bar = table->verticalScrollBar();
  const int screen = table->viewport()->height() / 38;
  std::int64_t screens = 0;
  for (auto _ : state) {
    bar->setValue(0);
    page.repaint();
    for (int i = 0; i < 200; ++i) {
      bar->setValue(bar->value() + bar->pageStep());
      page.repaint();
      bench::answered(*open.store);
      ++screens;
    }
    bar->setValue(bar->maximum());
    page.repaint();
    bench::answered(*open.store);
    ++screens;
  }
  state.counters["records_read"] = double(page.recordsRead());
  state.counters["lines_shown"] = double(screens * screen);
}

BENCHMARK(BM_ListTableScrollToEnd1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace list_window_bench
