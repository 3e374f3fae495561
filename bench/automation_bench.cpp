// The automation process's own costs beside what they build on, in one run:
// the workflow definitions of a 200-entity model with five automations each
// beside encoding the same model as JSON text (goal: at least half its
// speed), and one RECORD_UPDATE visit beside a plain Records::save of the
// same values (goal: at least half its speed).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app_with_model.h"
#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"
#include "corvanta_process/automation_graphs.h"
#include "corvanta_process/executors.h"
#include "scratch_dir.h"
#include "stenza/executor_context.h"
#include "synthetic_model.h"

namespace {

using base::Json;
using namespace corvanta;

Json fieldPath(const std::string& id) { return formula::path({id}); }

// Five automations of the entity: on created, updated, entered a state, on
// a schedule and a paused one, with every kind of step among them.
std::vector<Automation> automationsOf(AppModel& model, const Entity& entity) {
  // Needs an entity whose first two fields are already filled in, the second serving as the
  // amount.
  const std::string money = entity.fields[1].id;
  const std::string text = entity.fields[0].id;
  std::vector<Automation> out;
  // "created" comes twice on purpose: the last one becomes the paused automation. The two share
  // the name auto_created but have different ids.
  for (const char* on : {"created", "updated", "entered_state", "schedule", "created"}) {
    Automation automation(model.newId("a"), std::string("auto_") + on, on);
    if (std::string(on) == "entered_state") automation.state = "sent";
    if (std::string(on) == "schedule") automation.every = "daily at 8";
    // Builds field > 0 as a syntax tree; whenText below carries a fixed text form beside it.
    automation.when =
        formula::op(">", Json::array({fieldPath(money), formula::num(std::int64_t{0})}));
    automation.whenText = "field_1 > 0";
    AutomationStep update("update");
    update.values.push_back(StepValue{money, formula::num(std::int64_t{12}), "12"});
    AutomationStep notify("notify");
    // A message is a list of parts: plain strings, and objects that hold a formula with its text.
    notify.message = {Json("Hello "), Json{{"ast", fieldPath(text)}, {"text", "field_0"}}};
    AutomationStep ask("ask");
    ask.message = {Json("Go on?")};
    ask.expects = {money};
    AutomationStep wait("wait");
    wait.minutes = 60;
    automation.steps = {update, notify, ask, wait};
    out.push_back(std::move(automation));
  }
  out.back().paused = true;
  return out;
}

AppModel automatedModel() {
  AppModel model("bench");
  // 200 entities with five automations of four steps each make 1,000 automations and 4,000 steps.
  for (int e = 0; e < 200; ++e) {
    Entity entity(model.newId("e"), "entity_" + std::to_string(e), "master", "field_0");
    for (int f = 0; f < 20; ++f) entity.fields.push_back(bench::syntheticField(model, e, f));
    // Must follow the loop above, because automationsOf reads the ids of the first two fields.
    entity.automations = automationsOf(model, entity);
    model.entities.push_back(std::move(entity));
  }
  return model;
}

void BM_AutomationGraphs(benchmark::State& state) {
  // Built once outside the timed loop, so only the conversion to graphs is measured.
  const AppModel model = automatedModel();
  for (auto _ : state) {
    Json graphs = automationGraphs(model);
    benchmark::DoNotOptimize(graphs);
  }
}
BENCHMARK(BM_AutomationGraphs)->Unit(benchmark::kMillisecond);

// The yardstick for BM_AutomationGraphs: it encodes a model built by the same function, so both
// handle equal input.
void BM_AutomatedModelToJsonText(benchmark::State& state) {
  const AppModel model = automatedModel();
  for (auto _ : state) {
    std::string text = model.toJsonText();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AutomatedModelToJsonText)->Unit(benchmark::kMillisecond);

// One invoice in a real app.db, with its engine and record access.
struct UpdateShop {
  // Members are destroyed in reverse order, so the records go first, then the engine, and the
  // folder last. Keep this one at the top.
  bench::ScratchDir dir{"cv-automation-bench"};
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  std::int64_t id = 0;

  UpdateShop() {
    AppModel model("bench");
    Entity invoice("e1", "invoice", "master", "number");
    invoice.fields.emplace_back("f2", "number", "text");
    invoice.fields.emplace_back("f3", "amount", "money");
    invoice.fields.emplace_back("f4", "qty", "integer");
    model.entities = {invoice};
    // The ids e1 to f4 use up the numbers 1 to 4, so the next free one is 5.
    model.nextId = 5;
    app = bench::appWithModel(dir / "bench.vemilota", model);
    // The same actor string appears in the node's configuration below, so both benchmarks save
    // under one name.
    records = std::make_unique<Records>(*app, RecordsOptions{"automation:invoice.bump", true});
    id = records->save("invoice", Json{{"number", "INV-1"}, {"amount", 1.0}, {"qty", 1}});
  }
};

void BM_RecordUpdateVisit(benchmark::State& state) {
  UpdateShop shop;
  auto executors = corvExecutors(
      *shop.app, [] { return RunStarter(); }, [] {});
  // Picks the executor by its position in the list, so a change of order in corvExecutors would
  // measure another one. The reference is valid only as long as the list lives.
  stenza::NodeExecutor& update = *executors[1];
  stenza::NodeDefinition node;
  node.id = "s1";
  node.type = "RECORD_UPDATE";
  // The record is a placeholder for the workflow input named record, which the context below fills
  // with the invoice's id. Fields go by id here: f3 is amount and f4 is qty, set to 12 and 3 as in
  // BM_RecordsSaveSameValues.
  node.config =
      Json{{"entity", "e1"},
           {"record", "${inputs.record}"},
           {"automation", "automation:invoice.bump"},
           {"values",
            Json::array(
                {Json{{"field", "f3"}, {"value", formula::num(std::int64_t{12})}, {"text", "12"}},
                 Json{{"field", "f4"}, {"value", formula::num(std::int64_t{3})}, {"text", "3"}}})}};
  auto context = stenza::ExecutorContext::make(
      node, std::make_shared<stenza::WorkflowContext>(Json{{"record", shop.id}}, Json::object()));
  context.instanceId = "run";
  std::int64_t visit = 0;
  for (auto _ : state) {
    // A new id each round (visit-1, visit-2 and so on) presents every execution as a visit of its
    // own and not as a repeat of the last. Building the string is part of the measured time.
    context.visitId = "visit-" + std::to_string(++visit);
    benchmark::DoNotOptimize(update.execute(context));
  }
}
BENCHMARK(BM_RecordUpdateVisit)->Unit(benchmark::kMicrosecond);

void BM_RecordsSaveSameValues(benchmark::State& state) {
  UpdateShop shop;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        shop.records->save("invoice", Json{{"amount", 12.0}, {"qty", 3}}, shop.id));
  }
}
BENCHMARK(BM_RecordsSaveSameValues)->Unit(benchmark::kMicrosecond);

}  // namespace
