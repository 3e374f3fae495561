// Cost of set_field adding a column, on models of 10, 50 and 200 entities of
// twenty fields each, beside what the change needs at the least: the ALTER
// TABLE, the new model version and the journal row in SQL, and one
// toJsonText of the model. Both run inside a transaction that is rolled back
// untimed, so every round starts from the same model.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using corvanta::AppModel;
using corvanta::CorvantaApp;
using corvanta::Entity;
using corvanta::Field;
using corvanta::FieldType;

// Field f of entity e among n: text, money, choice, a link to the next
// entity and a formula over the money field, in turn.
Field mixedField(AppModel& model, int e, int f, int n, const std::string& moneyId) {
  Field field(model.newId("f"), "field_" + std::to_string(f), "text");
  switch (f % 5) {
    case 1:
      field.type = FieldType::Money;
      break;
    case 2:
      field.type = FieldType::Choice;
      field.options = std::vector<std::string>{"low", "medium", "high"};
      break;
    case 3:
      field.type = FieldType::Ref;
      field.target = "entity_" + std::to_string((e + 1) % n);
      break;
    case 4:
      field.type = FieldType::Formula;
      field.formula =
          corvanta::formula::op("*", Json::array({corvanta::formula::num(std::int64_t{2}),
                                                  corvanta::formula::path({moneyId})}));
      field.formulaText = "2 * field_1";
      field.result = FieldType::Money;
      break;
    default:
      field.label = "Field " + std::to_string(f);
  }
  return field;
}

AppModel mixedModel(int n) {
  AppModel model("bench");
  for (int e = 0; e < n; ++e) {
    Entity entity(model.newId("e"), "entity_" + std::to_string(e), "master", "field_0");
    std::string moneyId;
    for (int f = 0; f < 20; ++f) {
      entity.fields.push_back(mixedField(model, e, f, n, moneyId));
      if (f == 1) moneyId = entity.fields.back().id;
    }
    model.entities.push_back(std::move(entity));
  }
  return model;
}

// An application folder whose newest version is the model, with its tables.
std::unique_ptr<CorvantaApp> openWithModel(const bench::ScratchDir& dir, const AppModel& model) {
  auto app = CorvantaApp::open((dir / "bench.vemilota").string());
  base::Transaction transaction(corvanta::internals::appDatabase(*app));
  corvanta::OpContext ctx(model.clone(), corvanta::internals::appDatabase(*app), 1);
  for (const Entity& entity : ctx.model.entities) corvanta::createTable(ctx, entity);
  // The engine's indexes and triggers are part of every application's
  // schema: the baseline's ALTER TABLE reloads the same schema as the
  // operation's does.
  corvanta::syncIndexes(corvanta::internals::appDatabase(*app), ctx.model);
  corvanta::internals::appDatabase(*app)
      .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, app->version() + 1)
      .bind(2, model.toJsonText())
      .exec();
  transaction.commit();
  app->refresh();
  return app;
}

void BM_SetFieldAddColumn(benchmark::State& state) {
  const bench::ScratchDir dir("cv_set_field");
  auto app = openWithModel(dir, mixedModel(static_cast<int>(state.range(0))));
  // One warm-up run stores the version that every round starts from.
  const Json warm{{"entity", "entity_0"}, {"name", "warm_up"}};
  if (!app->applyOne("set_field", warm, "human", std::nullopt).ok) std::abort();
  const Json args{{"entity", "entity_0"}, {"name", "extra_note"}};
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<base::Transaction> transaction(std::in_place,
                                                 corvanta::internals::appDatabase(*app));
    state.ResumeTiming();
    const corvanta::OpResult result = app->applyOne("set_field", args, "human", std::nullopt);
    state.PauseTiming();
    if (!result.ok) state.SkipWithError(result.text.c_str());
    transaction.reset();
    app->refresh();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetFieldAddColumn)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SetFieldAddColumnBaseline(benchmark::State& state) {
  const bench::ScratchDir dir("cv_set_field_base");
  AppModel model = mixedModel(static_cast<int>(state.range(0)));
  auto app = openWithModel(dir, model);
  base::Database& db = corvanta::internals::appDatabase(*app);
  model.entities[0].fields.emplace_back(model.newId("f"), "extra_note", "text");
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<base::Transaction> transaction(std::in_place, db);
    state.ResumeTiming();
    db.exec("ALTER TABLE \"entity_0\" ADD COLUMN \"extra_note\" TEXT");
    db.prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
        .bind(1, std::int64_t{1000})
        .bind(2, model.toJsonText())
        .exec();
    db.prepare(
          "INSERT INTO _cv_ops (seq, ts, turn, actor, op, args, model_version) "
          "VALUES (1, '2026-01-01T00:00:00.000Z', NULL, 'human', 'set_field', ?, 1000)")
        .bind(1, std::string(R"({"entity":"entity_0","name":"extra_note","type":"text"})"))
        .exec();
    state.PauseTiming();
    transaction.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetFieldAddColumnBaseline)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
