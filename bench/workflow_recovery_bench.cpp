// Recovery after a restart: a folder holds 1,000 runs parked on events; a
// boot runs until its recovery is done (rows read, parked-node rows and
// time-outs rewritten, consumed signals looked up, drives resumed), beside
// replaying the same runs' journals alone (getStarted of each run's actor).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "scratch_dir.h"
#include "stenza/instance_recovery.h"
#include "stenza/workflow_runtime.h"

namespace {

// Both benchmarks first fill a folder through a short-lived runtime that is shut down again, then
// boot new runtimes over what it left on disk. One times boot together with recovery; the other
// keeps boot off the clock and times only the starting of each run's actor. Nothing here delivers
// the awaited event, so the same runs are still parked in every iteration.
constexpr int kParkedRuns = 1000;

// A folder with the parked runs; returns their ids.
std::vector<std::string> parkRuns(const std::filesystem::path& folder) {
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(folder, {}, loop);
  stenza::WorkflowRegistration registration;
  registration.name = "waiter";
  // Node a completes before the wait, so a parked run has a finished node behind it to recover as
  // well as the wait.
  registration.graph =
      R"({"schemaVersion":"1.0","name":"waiter","inputs":[{"name":"key","type":"string"}],)"
      R"("nodes":{"a":{"type":"NOOP"},)"
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"answer","correlationKey":"${inputs.key}","timeoutMs":3600000}}},)"
      R"("edges":[{"from":"a","to":"w"}]})";
  const std::string definition = runtime->registry().registerWorkflow(registration).workflowId;
  std::vector<std::string> ids;
  for (int i = 0; i < kParkedRuns; ++i) {
    stenza::RunStartRequest request;
    request.definitionId = definition;
    // The keys run from "0" to "999", giving every run its own correlation key.
    request.inputs = base::Json{{"key", std::to_string(i)}};
    ids.push_back(runtime->starter().start(request));
  }
  // Lets the runs get as far as their wait; shutting down earlier could leave runs on disk that
  // are not parked yet.
  loop.runUntilIdle();
  runtime->shutdown();
  return ids;
}

void BM_BootUntilRecoveryDone(benchmark::State& state) {
  bench::ScratchDir dir("recovery-bench");
  parkRuns(dir / "workflow");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  for (auto _ : state) {
    auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
    // The report is held by reference, so it is read before the runtime is shut down.
    const stenza::RecoveryReport& report = runtime->awaitRecovery();
    if (report.resumed.size() != kParkedRuns) state.SkipWithError("not every run was resumed");
    state.PauseTiming();
    runtime->shutdown();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kParkedRuns);
}
BENCHMARK(BM_BootUntilRecoveryDone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplayParkedJournals(benchmark::State& state) {
  bench::ScratchDir dir("replay-bench");
  const std::vector<std::string> ids = parkRuns(dir / "workflow");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  for (auto _ : state) {
    // Each iteration needs a new runtime, since one that already holds the started actors would
    // have no reason to read their journals again.
    state.PauseTiming();
    auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
    state.ResumeTiming();
    for (const std::string& id : ids) benchmark::DoNotOptimize(runtime->actors().getStarted(id));
    state.PauseTiming();
    runtime->shutdown();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kParkedRuns);
}
BENCHMARK(BM_ReplayParkedJournals)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
