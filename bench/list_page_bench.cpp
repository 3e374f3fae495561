// The first page of a list sorted by a field, on 1,000,000 records of an
// entity with a link, against the same page read without the join: the
// page should cost little more than the rows it shows (counter "ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using namespace corvanta;

// With 1,000,000 items over 1000 groups, the fill below gives each group exactly 1000 items.
constexpr int kItems = 1'000'000;
constexpr int kGroups = 1000;

// Entities and fields draw their ids from one counter, e1 to f6, so nextId must be 7, the first
// number still free. The ref field "group" is stored in the item table as the column group_id.
AppModel itemModel() {
  AppModel model("bench");
  Entity group("e1", "group", "master", "name");
  group.fields.emplace_back("f2", "name", "text");
  Entity item("e3", "item", "master", "name");
  item.fields.emplace_back("f4", "name", "text");
  item.fields.emplace_back("f5", "amount", "integer");
  Field link("f6", "group", "ref");
  link.target = "group";
  item.fields.push_back(link);
  model.entities = {group, item};
  model.nextId = 7;
  return model;
}

// The filled application, built on first use; its folder goes when the
// program ends.
struct Items {
  Items();

  // Members are destroyed in reverse order: records, which is built on the application, goes
  // first, then app, and the folder last, once nothing holds the database in it.
  bench::ScratchDir dir{"cv-list-page-bench"};
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
};

// Fills the tables with direct SQL in a single transaction, which spares a million separate
// commits. The tables must exist before syncIndexes and the inserts.
Items::Items() {
  app = CorvantaApp::open((dir / "bench.vemilota").string());
  base::Database& db = corvanta::internals::appDatabase(*app);
  const AppModel model = itemModel();
  OpContext ctx(model, db, 1);
  base::Transaction transaction(db);
  for (const Entity& entity : model.entities) createTable(ctx, entity);
  syncIndexes(db, model);
  db.prepare("INSERT INTO _cv_model (version, json) VALUES (1, ?)")
      .bind(1, model.toJsonText())
      .exec();
  // GROUP is an SQL keyword, so the table name has to be quoted.
  base::Statement group = db.prepare("INSERT INTO \"group\" (id, name) VALUES (?, ?)");
  for (int i = 1; i <= kGroups; ++i) group.bind(1, i).bind(2, "group " + std::to_string(i)).exec();
  base::Statement item =
      db.prepare("INSERT INTO item (id, name, amount, group_id) VALUES (?, ?, ?, ?)");
  for (int i = 1; i <= kItems; ++i) {
    // The product reaches 7,919,000,000 at the last item, too large for a 32-bit int, hence the
    // cast. Item 13 gets 102,947 % 100,003 = 2944. Each amount occurs nine or ten times, so
    // sorting by it leaves ties for the id to break.
    item.bind(1, i)
        .bind(2, "item " + std::to_string(i))
        .bind(3, (static_cast<std::int64_t>(i) * 7919) % 100'003)
        .bind(4, 1 + i % kGroups)
        .exec();
  }
  transaction.commit();
  records = std::make_unique<Records>(*app);
}

Items& items() {
  static Items made;
  return made;
}

double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each sort of the page: the records layer's page (with the link's titles)
// and the same page of the table alone, timed in turn.
void BM_ListFirstPageSortedOn1M(benchmark::State& state, const char* field, bool descending) {
  // The first call fills the database; being outside the loop, that is not timed.
  Items& s = items();
  base::Database& db = corvanta::internals::appDatabase(*s.app);
  ListOptions options;
  options.sort = Sort{field, descending};
  options.limit = 50;
  const std::string dir = descending ? "DESC" : "ASC";
  const std::string column = std::string(field) == "amount" ? "amount" : "name";
  // For amount descending this gives "ORDER BY amount DESC, id DESC LIMIT 50"; the limit must
  // match options.limit for a fair ratio.
  const std::string plain = "SELECT id, name, amount, group_id FROM item ORDER BY " + column +
                            (column == "name" ? " COLLATE NOCASE " : " ") + dir + ", id " + dir +
                            " LIMIT 50";
  double withJoin = 0;
  double without = 0;
  for (auto _ : state) {
    withJoin += secondsOf([&] { benchmark::DoNotOptimize(s.records->list("item", options)); });
    without += secondsOf([&] {
      // Preparing the statement is part of the measured time.
      base::Statement page = db.prepare(plain);
      int rows = 0;
      while (page.step()) ++rows;
      benchmark::DoNotOptimize(rows);
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_ms"] = 1000 * withJoin / n;
  state.counters["plain_ms"] = 1000 * without / n;
  // Both totals cover the same iterations, so their quotient needs no division by n.
  state.counters["ratio"] = without > 0 ? withJoin / without : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ListFirstPageSortedOn1M, amount_desc, "amount", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListFirstPageSortedOn1M, amount_asc, "amount", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListFirstPageSortedOn1M, name_asc, "name", false)
    ->Unit(benchmark::kMillisecond);
