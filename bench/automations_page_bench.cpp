// One redraw of the automations page (offscreen) with 50 automations and
// the newest 1,000 of their runs, against CorvProcess::watchAllRuns reading
// the same runs in the same run: the redraw after the run list changed
// should stay within 1.5 times that read. A change of the runs draws anew
// only the cards whose figures moved; beside it, the change that moves
// every card's figures. The runs are made by the real
// automation process (half of them parked on a question); the page follows
// a fake process that hands it the list the real one read, with the real
// workflow names.
#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app_with_model.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_app/testing/fake_process.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_process/corv_process.h"
#include "offscreen_qt.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace automations_page_bench {

using base::Json;
using namespace corvanta;

constexpr int kAutomations = 50;
constexpr int kRecords = 20;

// "task" with 50 automations on created: every other one asks a question
// (its runs stay parked), the others update the record and finish.
AppModel pageModel() {
  AppModel model("bench");
  Entity task("e1", "task", "master", "name");
  task.fields.emplace_back("f2", "name", "text");
  task.fields.emplace_back("f3", "note", "text");
  for (int i = 0; i < kAutomations; ++i) {
    Automation automation("a" + std::to_string(10 + i), "rule_" + std::to_string(i), "created");
    if (i % 2 == 0) {
      AutomationStep ask("ask");
      ask.message = {Json("Go on?")};
      automation.steps.push_back(ask);
    } else {
      AutomationStep update("update");
      update.values.push_back(StepValue{"f3", formula::str("x"), "\"x\""});
      automation.steps.push_back(update);
    }
    task.automations.push_back(automation);
  }
  model.entities = {task};
  model.nextId = 1000;
  return model;
}

// `everyCard`: every run changes at each round, so every card is drawn
// anew; else one run does, and one card is.
void redrawAgainstRead(benchmark::State& state, bool everyCard) {
  bench::offscreenQt();
  bench::ScratchDir dir("automations-page-bench");
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    const auto folder = dir / "bench.vemilota";
    std::unique_ptr<CorvantaApp> app =
        bench::appWithModel(folder, pageModel(), EngineOptions{&clock});
    {
      Records records(*app);
      for (int i = 0; i < kRecords; ++i) records.save("task", Json{{"name", "t"}});
    }
    std::unique_ptr<CorvProcess> process = CorvProcess::start(*app, loop);
    loop.runUntilIdle();
    Runs runs;
    {
      testing::FakeProcessView fake;
      std::unique_ptr<ProcessView> real = viewOf(*process);
      {
        stenza::Subscription watch = real->watchAllRuns([&](const Runs& list) { runs = list; });
      }
      for (const RunSummary& run : runs) {
        if (const auto name = real->workflowNameOf(run.definitionId)) {
          fake.workflowNames[run.definitionId] = *name;
        }
      }
      auto source = std::make_shared<testing::FakeProcessSource>();
      source->running = &fake;
      AppStoreOptions storeOptions;
      storeOptions.engine.clock = &clock;
      std::unique_ptr<AppStore> store = AppStore::open(folder.string(), loop, storeOptions);
      AutomationUiOptions options;
      options.process = source;
      AutomationsPage page(
          *store, [](const std::string&, const std::string&) {}, [](const std::string&) {},
          options);
      page.resize(1000, 8000);
      std::size_t read = 0;
      int round = 0;
      bench::pairedRatio(
          state,
          [&] {
            stenza::WatchHandle handle =
                process->watchAllRuns([&](const std::vector<stenza::WorkflowInstanceSummary>& all) {
                  read = all.size();
                });
            handle.cancel();
          },
          [&] {
            // Runs end another way each round: a new list to draw.
            const auto status = ++round % 2 == 0 ? stenza::WorkflowStatus::failed
                                                 : stenza::WorkflowStatus::completed;
            for (RunSummary& run : runs) {
              run.status = status;
              run.completedAt = clock.now();
              if (!everyCard) break;
            }
            fake.publish("all", runs);
            // What the event loop does next: the layouts, and the cards
            // drawn before go.
            QCoreApplication::sendPostedEvents();
          });
      state.counters["runs"] = static_cast<double>(read);
      store->dispose();
    }
    process->close();
  }
  loop.runUntilIdle();
}
void BM_AutomationsPageRedraw(benchmark::State& state) { redrawAgainstRead(state, false); }
BENCHMARK(BM_AutomationsPageRedraw)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AutomationsPageRedrawEveryCard(benchmark::State& state) { redrawAgainstRead(state, true); }
BENCHMARK(BM_AutomationsPageRedrawEveryCard)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace automations_page_bench
