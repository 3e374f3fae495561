// Summaries and the model upkeep around every operation:
// - a sum grouped by month over 100,000 records through summaryData, beside
//   the same statement written by hand (the compiled SQL should cost nothing
//   extra);
// - a no-op operation on a 200-entity model whose entities all have list
//   layouts, filtered views and summaries, beside the same model without
//   them (the cost of renewing and checking views and summaries each time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/summary_data.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using corvanta::AppModel;
using corvanta::Entity;
using corvanta::Field;

// A sale log with a date and a money amount, 100,000 records over three years.
struct SalesTable {
  SalesTable() {
    Entity sale(model.newId("e"), "sale", "log", "date");
    sale.fields.emplace_back(model.newId("f"), "date", "date");
    sale.fields.emplace_back(model.newId("f"), "amount", "money");
    model.entities.push_back(sale);
    db.exec(
        "CREATE TABLE sale (id INTEGER PRIMARY KEY, date TEXT, amount INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO sale (date, amount) "
        "SELECT date('2024-01-01', '+' || (i % 1095) || ' days'), (i * 7919) % 100000 FROM n");
    summary.name = "monthly";
    summary.entity = model.entities[0].id;
    summary.fn = corvanta::SummaryFn::Sum;
    summary.expr = corvanta::parseFormula(model, model.entities[0], "amount");
    summary.groupBy = model.entities[0].fields[0].id;
    summary.period = corvanta::SummaryPeriod::Month;
  }
  AppModel model{"sales"};
  base::Database db{":memory:"};
  corvanta::Summary summary;
};

void BM_SummaryDataByMonth100k(benchmark::State& state) {
  SalesTable sales;
  for (auto _ : state) {
    auto figures = corvanta::summaryData(sales.db, sales.model, sales.summary);
    if (figures.size() != 36) state.SkipWithError("wrong number of months");
    benchmark::DoNotOptimize(figures);
  }
}
BENCHMARK(BM_SummaryDataByMonth100k)->Unit(benchmark::kMillisecond);

void BM_HandWrittenMonthSql100k(benchmark::State& state) {
  SalesTable sales;
  for (auto _ : state) {
    base::Statement query = sales.db.prepare(
        "SELECT strftime('%Y-%m', date) AS k, coalesce(sum(amount), 0) AS v FROM sale GROUP BY "
        "1");
    std::vector<std::pair<base::SqlValue, base::SqlValue>> rows;
    while (query.step()) rows.emplace_back(query.getValue(0), query.getValue(1));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_HandWrittenMonthSql100k)->Unit(benchmark::kMillisecond);

Entity upkeepEntity(AppModel& model, int e) {
  const std::string name = "entity_" + std::to_string(e);
  Entity entity(model.newId("e"), name, "master", "title");
  entity.fields.emplace_back(model.newId("f"), "title", "text");
  entity.fields.emplace_back(model.newId("f"), "amount", "money");
  Field stage(model.newId("f"), "stage", "choice");
  stage.options = std::vector<std::string>{"low", "medium", "high"};
  entity.fields.push_back(stage);
  entity.fields.emplace_back(model.newId("f"), "due", "date");
  Field link(model.newId("f"), "next", "ref");
  link.target = "entity_" + std::to_string((e + 1) % 200);
  entity.fields.push_back(link);
  Field doubled(model.newId("f"), "doubled", "formula");
  doubled.formula = corvanta::parseFormula(model, entity, "amount * 2");
  doubled.formulaText = "amount*2";
  doubled.result = corvanta::FieldType::Money;
  entity.fields.push_back(doubled);
  return entity;
}

// Views and summaries on every entity: a list layout, two filtered views and
// two summaries (a grouped sum and a monthly count).
void addViewsAndSummaries(AppModel& model) {
  for (Entity& entity : model.entities) {
    const auto& f = entity.fields;
    entity.list = corvanta::ListSpec({f[0].id, f[1].id, f[5].id}, f[3].id, true, f[2].id);
    corvanta::SavedView big("big", corvanta::ViewKind::List, corvanta::ListSpec({f[0].id}));
    big.filter = corvanta::parseFormula(model, entity, "doubled > 100 and next.amount > 0");
    big.filterText = "doubled>100 and next.amount>0";
    corvanta::SavedView late("late");
    late.filter = corvanta::parseFormula(model, entity, "due < today()");
    late.filterText = "due<today()";
    entity.views = {big, late};
    corvanta::Summary sum;
    sum.name = entity.name + "_by_stage";
    sum.entity = entity.id;
    sum.fn = corvanta::SummaryFn::Sum;
    sum.expr = corvanta::parseFormula(model, entity, "doubled");
    sum.exprText = "doubled";
    sum.result = "money";
    sum.groupBy = f[2].id;
    sum.chart = corvanta::ChartKind::Bar;
    corvanta::Summary monthly;
    monthly.name = entity.name + "_monthly";
    monthly.entity = entity.id;
    monthly.fn = corvanta::SummaryFn::Count;
    monthly.groupBy = f[3].id;
    monthly.period = corvanta::SummaryPeriod::Month;
    monthly.chart = corvanta::ChartKind::Bar;
    model.summaries.push_back(sum);
    model.summaries.push_back(monthly);
  }
}

// An application folder holding a 200-entity model (with or without views
// and summaries) as its newest version, with its tables.
std::unique_ptr<corvanta::CorvantaApp> upkeepApp(const bench::ScratchDir& dir, bool withViews) {
  AppModel model("upkeep");
  for (int e = 0; e < 200; ++e) model.entities.push_back(upkeepEntity(model, e));
  if (withViews) addViewsAndSummaries(model);
  auto app = corvanta::CorvantaApp::open((dir / "upkeep.vemilota").string());
  {
    corvanta::OpContext ctx(model.clone(), corvanta::internals::appDatabase(*app), 0);
    for (const Entity& entity : model.entities) corvanta::createTable(ctx, entity);
  }
  corvanta::internals::appDatabase(*app)
      .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, app->version() + 1)
      .bind(2, model.toJsonText())
      .exec();
  app->refresh();
  return app;
}

void BM_NoOpOn200Entities(benchmark::State& state) {
  const bool withViews = state.range(0) != 0;
  bench::ScratchDir dir("cv-upkeep");
  auto app = upkeepApp(dir, withViews);
  const base::Json args{{"name", "entity_0"}, {"kind", "master"}};
  for (auto _ : state) {
    corvanta::OpResult result = app->applyOne("set_entity", args, "human", std::nullopt);
    if (!result.ok || result.changed) state.SkipWithError(result.text.c_str());
  }
  state.SetLabel(withViews ? "views and summaries everywhere" : "no views or summaries");
}
// Enough runs that the first, colder ones do not decide the figure.
BENCHMARK(BM_NoOpOn200Entities)->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace
