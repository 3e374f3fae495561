// One step of the automation process over an application with 1,000 open
// questions of parked runs, 200 automations and 100 pending record events,
// beside the raw queries such a step needs (pending events, pending
// approvals, open questions, run rows) in the same run. Goal: the step at
// least 0.3x the raw queries' speed, and far below its one-second period.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app_with_model.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "corvanta_process/corv_process.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using namespace corvanta;

constexpr int kQuestions = 1000;
constexpr int kAutomations = 200;
constexpr int kEvents = 100;

// "task" asks a question for every new record; "log" has 199 automations
// that its new records do not start (they wait for updates).
AppModel processModel() {
  AppModel model("bench");
  Entity task("e1", "task", "master", "name");
  task.fields.emplace_back("f2", "name", "text");
  Automation confirm("a3", "confirm", "created");
  AutomationStep ask("ask");
  ask.message = {Json("Go on?")};
  confirm.steps.push_back(ask);
  task.automations.push_back(confirm);
  Entity log("e4", "log", "master", "text");
  log.fields.emplace_back("f5", "text", "text");
  for (int i = 1; i < kAutomations; ++i) {
    Automation later("a" + std::to_string(10 + i), "later_" + std::to_string(i), "updated");
    AutomationStep update("update");
    update.values.push_back(StepValue{"f5", formula::str("x"), "\"x\""});
    later.steps.push_back(update);
    log.automations.push_back(later);
  }
  model.entities = {task, log};
  model.nextId = 1000;
  return model;
}

struct ProcessShop {
  bench::ScratchDir dir{"cv-process-bench"};
  base::ManualClock clock;
  base::RunLoop loop{clock};
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  std::unique_ptr<CorvProcess> process;

  ProcessShop() {
    app = bench::appWithModel(dir / "bench.vemilota", processModel(), EngineOptions{&clock});
    records = std::make_unique<Records>(*app);
    for (int i = 0; i < kQuestions; ++i) records->save("task", Json{{"name", "t"}});
    process = CorvProcess::start(*app, loop);
    loop.runUntilIdle();
  }
  ~ProcessShop() { process->close(); }

  void addEvents() {
    for (int i = 0; i < kEvents; ++i) records->save("log", Json{{"text", "l"}});
  }
};

void BM_ProcessStep(benchmark::State& state) {
  ProcessShop shop;
  for (auto _ : state) {
    state.PauseTiming();
    shop.addEvents();
    state.ResumeTiming();
    shop.process->step();
    shop.loop.runUntilIdle();
  }
  state.counters["questions"] =
      static_cast<double>(corvanta::internals::appMessaging(*shop.app).inbox(2000, "ask").size());
}
BENCHMARK(BM_ProcessStep)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ProcessStepRawQueries(benchmark::State& state) {
  ProcessShop shop;
  base::Database& appDb = corvanta::internals::appDatabase(*shop.app);
  stenza::WorkflowDatabase& workflows = shop.process->runtime().database();
  for (auto _ : state) {
    state.PauseTiming();
    shop.addEvents();
    state.ResumeTiming();
    std::size_t rows = 0;
    base::Statement events =
        appDb.prepare("SELECT * FROM _cv_events WHERE done_at IS NULL ORDER BY seq LIMIT 100");
    while (events.step()) ++rows;
    rows += workflows
                .select<std::string>(
                    "SELECT id FROM workflow_pending_approvals WHERE status = 'pending' ORDER BY "
                    "requested_at DESC, id DESC",
                    {}, [](const base::Statement& row) { return row.getText(0); })
                .size();
    base::Statement asks = appDb.prepare(
        "SELECT m.id, m.data FROM _cv_deliveries d JOIN _cv_messages m ON m.id = d.message WHERE "
        "d.recipient = ? AND d.state != 'done' AND m.kind = 'ask' ORDER BY d.hlc DESC LIMIT 1000");
    asks.bind(1, corvanta::internals::appMessaging(*shop.app).me());
    std::vector<std::string> instances;
    while (asks.step()) {
      instances.push_back(Json::parse(asks.getText(1)).value("instance", std::string()));
    }
    for (const std::string& id : instances) {
      rows += workflows
                  .select<std::string>("SELECT status FROM workflow_instances WHERE id = ?", {id},
                                       [](const base::Statement& row) { return row.getText(0); })
                  .size();
    }
    // The events must not pile up for the next round.
    appDb.exec("UPDATE _cv_events SET done_at = 'x' WHERE done_at IS NULL");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ProcessStepRawQueries)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
