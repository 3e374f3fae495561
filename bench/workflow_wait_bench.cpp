// Resuming parked runs: 1,000 runs park on WAIT_FOR_EVENT with distinct
// correlation keys, then each key is delivered (a claim, a journal append,
// log rows and a parked-node delete per resume), beside raw single-row
// commits on the same workflow database (BM_SingleRowCommits).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "scratch_dir.h"
#include "stenza/parked_signals.h"
#include "stenza/workflow_runtime.h"

namespace {

constexpr int kRuns = 1000;

// Parks kRuns runs of the workflow on WAIT_FOR_EVENT with distinct keys,
// then, timed, delivers each key and lets every resumed run go on.
void deliverToParkedRuns(benchmark::State& state, const char* graph) {
  bench::ScratchDir dir("wait-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
  stenza::WorkflowRegistration registration;
  registration.name = "waiter";
  registration.graph = graph;
  const std::string id = runtime->registry().registerWorkflow(registration).workflowId;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < kRuns; ++i) {
      stenza::RunStartRequest request;
      request.definitionId = id;
      request.inputs = base::Json{{"key", std::to_string(round) + "-" + std::to_string(i)}};
      runtime->starter().start(request);
    }
    loop.runUntilIdle();
    state.ResumeTiming();
    for (int i = 0; i < kRuns; ++i) {
      runtime->waits().deliverEvent(base::Json::object(),
                                    std::to_string(round) + "-" + std::to_string(i), "answer");
    }
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
  runtime->shutdown();
}

// Each resumed run goes on to a NOOP node and ends: the resume plus a node's
// execution and the run's end.
void BM_DeliverToParkedRuns(benchmark::State& state) {
  deliverToParkedRuns(
      state,
      R"({"schemaVersion":"1.0","name":"waiter","inputs":[{"name":"key","type":"string"}],)"
      R"("nodes":{"w":{"type":"WAIT_FOR_EVENT",)"
      R"("config":{"eventType":"answer","correlationKey":"${inputs.key}"}},"n":{"type":"NOOP"}},)"
      R"("edges":[{"from":"w","to":"n"}]})");
}
BENCHMARK(BM_DeliverToParkedRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

// The wait is the run's last node: the resume alone (the claim, the journal
// append, the parked-node delete) and the run's end with its log line.
void BM_ResumeParkedRuns(benchmark::State& state) {
  deliverToParkedRuns(
      state, R"({"schemaVersion":"1.0","name":"waiter","inputs":[{"name":"key","type":"string"}],)"
             R"("nodes":{"w":{"type":"WAIT_FOR_EVENT",)"
             R"("config":{"eventType":"answer","correlationKey":"${inputs.key}"}}},"edges":[]})");
}
BENCHMARK(BM_ResumeParkedRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
