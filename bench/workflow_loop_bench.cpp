// Loops through a booted runtime: a LOOP of 10,000 trivial items at
// concurrency 64 beside a batch of 10,000 runs of the same body started
// directly, and the cost of one advance of a loop near its start and near
// its end (items parked on events, so the advance finds 64 running items and
// first none, then 9,936 ended ones).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "scratch_dir.h"
#include "stenza/loop_manager.h"
#include "stenza/parked_signals.h"
#include "stenza/workflow_runtime.h"

namespace {

// Each benchmark boots a fresh runtime on its own scratch folder, registers its workflows there
// and then starts runs by the definition id that registration returned. Starting or delivering an
// event is followed by draining the one run loop, and results are read only once it is idle. Boot,
// registration and shutdown stay outside the measured loop. The advance benchmark takes its own
// timings with a steady clock and reports them as counters, because its iteration time also covers
// thousands of deliveries.
constexpr int kItems = 10000;

// Pastes its arguments into the graph JSON as they are, so nodes must be the inside of a JSON
// object and name and input must need no escaping. An input of "k" declares one optional json
// input named k; an empty one gives an empty list. The returned id is what a start request takes
// as definitionId.
std::string registerFlow(stenza::WorkflowRuntime& runtime, const std::string& name,
                         const std::string& nodes, const std::string& input = "") {
  stenza::WorkflowRegistration registration;
  registration.name = name;
  const std::string inputs =
      input.empty() ? "[]" : R"([{"name":")" + input + R"(","type":"json","required":false}])";
  registration.graph = R"({"schemaVersion":"1.0","name":")" + name + R"(","inputs":)" + inputs +
                       R"(,"nodes":{)" + nodes + R"(},"edges":[]})";
  return runtime.registry().registerWorkflow(registration).workflowId;
}

// Each value equals its position, 0 to 9999, which lets the advance benchmark work out the event
// key of an item from a plain counter.
base::Json itemList() {
  base::Json items = base::Json::array();
  for (int i = 0; i < kItems; ++i) items.push_back(i);
  return items;
}

void BM_LoopOfTenThousandItems(benchmark::State& state) {
  bench::ScratchDir dir("loop-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
  registerFlow(*runtime, "body", R"("n":{"type":"NOOP"})");
  const std::string looped = registerFlow(
      *runtime, "looped",
      R"("l":{"type":"LOOP","config":{"body":"body","items":"${inputs.items}","concurrency":64}})",
      "items");
  // Built once ahead of the measured loop, so generating the array is not charged to the workflow.
  const base::Json inputs{{"items", itemList()}};
  for (auto _ : state) {
    stenza::RunStartRequest request;
    request.definitionId = looped;
    request.inputs = inputs;
    const std::string id = runtime->starter().start(request);
    loop.runUntilIdle();
    // Without this check a loop that failed early would show up as a very fast one.
    if (runtime->getInstance(id)->status != stenza::WorkflowStatus::completed) {
      state.SkipWithError("the loop did not complete");
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  runtime->shutdown();
}
BENCHMARK(BM_LoopOfTenThousandItems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TenThousandDirectRuns(benchmark::State& state) {
  bench::ScratchDir dir("loop-direct-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
  const std::string body = registerFlow(*runtime, "body", R"("n":{"type":"NOOP"})");
  for (auto _ : state) {
    // All starts are issued before the single drain below; nothing here holds the runs to 64 at a
    // time as the loop's concurrency does.
    for (int i = 0; i < kItems; ++i) {
      stenza::RunStartRequest request;
      request.definitionId = body;
      runtime->starter().start(request);
    }
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  runtime->shutdown();
}
BENCHMARK(BM_TenThousandDirectRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

// Mean time of `calls` advances that find every slot taken.
double advanceMicros(stenza::LoopManager& loops, const std::string& loopId, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) loops.advance(loopId);
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(spent).count() / calls;
}

void BM_LoopAdvanceNearStartAndEnd(benchmark::State& state) {
  bench::ScratchDir dir("loop-advance-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
  registerFlow(
      *runtime, "held",
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"go","correlationKey":"k-${inputs.k}"}})",
      "k");
  // bodyInputs hands each item to its body run as k, so item 7 waits under the key k-7 and can be
  // released on its own.
  const std::string looped = registerFlow(
      *runtime, "looped",
      R"("l":{"type":"LOOP","config":{"body":"held","items":"${inputs.items}","concurrency":64,)"
      R"("bodyInputs":{"k":"${item}"}}})",
      "items");
  double first = 0;
  double last = 0;
  for (auto _ : state) {
    stenza::RunStartRequest request;
    request.definitionId = looped;
    request.inputs = base::Json{{"items", itemList()}};
    const std::string id = runtime->starter().start(request);
    // The loop's row is looked up straight after start, with no drain between, so this relies on
    // start having written it already.
    const std::string loopId =
        runtime->database()
            .select<std::string>("SELECT id FROM workflow_loop_states WHERE instance_id = ?", {id},
                                 [](const base::Statement& row) { return row.getText(0); })
            .at(0);
    first = advanceMicros(runtime->loops(), loopId, 200);
    // Delivers k-0 to k-9935. The drain after each one lets the freed slot go to the next item
    // before that item's key comes up: k-64 has no run waiting until an earlier item has ended.
    for (int i = 0; i < kItems - 64; ++i) {
      runtime->waits().deliverEvent(base::Json::object(), "k-" + std::to_string(i), "go");
      loop.runUntilIdle();
    }
    last = advanceMicros(runtime->loops(), loopId, 200);
    // The last 64 items already hold the slots and none follow them, so one drain after all
    // deliveries is enough to finish the run.
    for (int i = kItems - 64; i < kItems; ++i) {
      runtime->waits().deliverEvent(base::Json::object(), "k-" + std::to_string(i), "go");
    }
    loop.runUntilIdle();
  }
  state.counters["first_advance_us"] = first;
  state.counters["last_advance_us"] = last;
  // A value near 1 means an advance costs the same however many items have ended.
  state.counters["last_over_first"] = last / first;
  runtime->shutdown();
}
BENCHMARK(BM_LoopAdvanceNearStartAndEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
