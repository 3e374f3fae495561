// Boot catch-up of schedule triggers: 500 SCHEDULE_TRIGGER nodes ("missed":
// "once", hourly) whose cursors are a year old are activated and caught up,
// beside reading the same 500 cursor rows alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "scratch_dir.h"
#include "stenza/run_starter.h"
#include "stenza/schedule_trigger_activator.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_registry.h"
#include "stenza/workflow_rows.h"

namespace {

// Two benchmarks share one fixture, a scratch database with kTriggers registered workflows, a
// manual clock and a run loop. Before a measurement, ageCursors writes each trigger's cursor back
// to 365 days ago; an activator then either activates every trigger and drains the loop, or only
// reads the rows. workflowId ties the steps together: index i must give the same id at
// registration, ageing, activation and reading.
constexpr int kTriggers = 500;

class CountingStarter : public stenza::RunStarter {
 public:
  std::string start(const stenza::RunStartRequest&) override { return std::to_string(++started); }
  int started = 0;
};

std::string workflowId(int i) {
  std::string tail = std::to_string(i);
  // Zeros fill the last group to 12 digits: i = 42 gives ten zeros and then "42".
  return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + tail;
}

struct Folder {
  bench::ScratchDir dir{"trigger-bench"};
  // Members initialise in this order, so the clock must stay above the loop that takes it, and dir
  // above db.
  base::ManualClock clock;
  base::RunLoop loop{clock};
  std::unique_ptr<stenza::WorkflowDatabase> db = stenza::WorkflowDatabase::file(dir / "wf");
  CountingStarter starter;

  Folder() {
    std::filesystem::create_directories(dir / "wf");
    stenza::WorkflowRegistry registry(*db, clock, loop);
    db->transaction([&] {
      for (int i = 0; i < kTriggers; ++i) {
        stenza::WorkflowRegistration r;
        r.name = "w" + std::to_string(i);
        r.workflowId = workflowId(i);
        r.graph =
            R"({"schemaVersion":"1.0","name":"g","nodes":{"t":{"type":"SCHEDULE_TRIGGER"}},"edges":[]})";
        registry.registerWorkflow(r);
      }
    });
    // Drained while the local registry still exists, as it was given this loop.
    loop.runUntilIdle();
  }

  // Every cursor a year before now.
  void ageCursors() {
    db->transaction([&] {
      for (int i = 0; i < kTriggers; ++i) {
        stenza::WorkflowTriggerStatesCompanion row;
        row.workflowId = workflowId(i);
        row.triggerNodeId = std::string("t");
        // With the hourly cron this leaves about 8,760 due times between cursor and now for each
        // trigger.
        row.cursor = std::optional<std::string>(
            base::isoUtcMillis(clock.now() - std::chrono::hours(24 * 365)));
        row.lastPolledAt = std::optional<base::WallTime>(clock.now());
        db->upsert(stenza::tables::workflowTriggerStates(), row.values());
      }
    });
  }
};

void BM_ScheduleBootCatchUp(benchmark::State& state) {
  Folder folder;
  const auto config = base::Json{{"cron", "0 * * * *"}, {"missed", "once"}};
  for (auto _ : state) {
    // Ageing the rows and building the activator stay out of the measured time. The rows are
    // written again for each pass, so that every pass starts from the same old cursors.
    state.PauseTiming();
    folder.ageCursors();
    stenza::ScheduleTriggerActivator activator(folder.starter, *folder.db, folder.loop);
    state.ResumeTiming();
    for (int i = 0; i < kTriggers; ++i) activator.activate(config, "t", workflowId(i));
    // Timed as well, so work that activation leaves on the loop counts.
    folder.loop.runUntilIdle();
    state.PauseTiming();
    activator.shutdown();
    state.ResumeTiming();
  }
  // A total over all iterations, not a figure per pass.
  state.counters["runs"] = folder.starter.started;
}
BENCHMARK(BM_ScheduleBootCatchUp)->Unit(benchmark::kMillisecond);

void BM_ReadCursorRows(benchmark::State& state) {
  Folder folder;
  folder.ageCursors();
  stenza::ScheduleTriggerActivator activator(folder.starter, *folder.db, folder.loop);
  for (auto _ : state) {
    // One iteration reads all the rows, which makes its time comparable with one catch-up pass.
    for (int i = 0; i < kTriggers; ++i)
      benchmark::DoNotOptimize(activator.readCursor(workflowId(i), "t"));
  }
}
BENCHMARK(BM_ReadCursorRows)->Unit(benchmark::kMillisecond);

}  // namespace
