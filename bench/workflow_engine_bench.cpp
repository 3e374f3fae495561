// The workflow engine's checkpoint cost: runs per second of a 5-node
// workflow and nodes per second of a 200-node SET/NOOP chain, each started
// through the runtime's starter, beside raw single-row commits on the same
// workflow database (a node costs about four writes). Also 1,000 durable
// timers due at once, one of whose handlers is slow.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "holdra/sqlite_storage.h"
#include "scratch_dir.h"
#include "stenza/durable_timers.h"
#include "stenza/workflow_runtime.h"

namespace {

std::string chainGraph(int nodes) {
  std::string body;
  std::string edges;
  for (int i = 0; i < nodes; ++i) {
    const std::string id = "n" + std::to_string(i);
    if (i > 0) body += ",";
    body += i % 2 == 0 ? "\"" + id + R"(":{"type":"SET","config":{"fields":{"v":1}}})"
                       : "\"" + id + R"(":{"type":"NOOP"})";
    if (i > 0) {
      if (!edges.empty()) edges += ",";
      edges += R"({"from":"n)" + std::to_string(i - 1) + R"(","to":")" + id + "\"}";
    }
  }
  return R"({"schemaVersion":"1.0","name":"chain","nodes":{)" + body + R"(},"edges":[)" + edges +
         "]}";
}

struct BootedRuntime {
  bench::ScratchDir dir{"engine-bench"};
  base::ManualClock clock;
  base::RunLoop loop{clock};
  std::unique_ptr<stenza::WorkflowRuntime> runtime =
      stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);

  std::string registerChain(int nodes) {
    stenza::WorkflowRegistration registration;
    registration.name = "chain" + std::to_string(nodes);
    registration.graph = chainGraph(nodes);
    return runtime->registry().registerWorkflow(registration).workflowId;
  }
  void startRun(const std::string& definitionId) {
    stenza::RunStartRequest request;
    request.definitionId = definitionId;
    runtime->starter().start(request);
    loop.runUntilIdle();
  }
  ~BootedRuntime() { runtime->shutdown(); }
};

void BM_RunFiveNodeWorkflow(benchmark::State& state) {
  BootedRuntime booted;
  const std::string id = booted.registerChain(5);
  for (auto _ : state) booted.startRun(id);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunFiveNodeWorkflow)->Unit(benchmark::kMillisecond);

void BM_RunTwoHundredNodeChain(benchmark::State& state) {
  BootedRuntime booted;
  const std::string id = booted.registerChain(200);
  for (auto _ : state) booted.startRun(id);
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RunTwoHundredNodeChain)->Unit(benchmark::kMillisecond);

// One row per commit on the workflow database's own connection.
void BM_SingleRowCommits(benchmark::State& state) {
  BootedRuntime booted;
  base::Database& db = booted.runtime->database().connection();
  db.exec("CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  auto insert = db.prepare("INSERT INTO bench_rows (payload) VALUES (?)");
  for (auto _ : state) {
    insert.bind(1, std::string_view("a node's worth of text"));
    insert.exec();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleRowCommits)->Unit(benchmark::kMicrosecond);

// 1,000 timers due at once; the handler of one of them takes 20 ms. The
// drain fires the others one after another, none waiting longer than that.
void BM_ThousandDueTimers(benchmark::State& state) {
  bench::ScratchDir dir("timer-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  holdra::StorageOptions options;
  options.clock = &clock;
  holdra::SQLiteStorage storage((dir / "queue.sqlite").string(), options);
  holdra::Queue queue("workflow-timers", storage);
  int fired = 0;
  stenza::DurableTimerService timers(queue, loop, [&](const std::string&, const base::Json& p) {
    ++fired;
    if (p.at("slow").get<bool>()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    storage.transaction([&] {
      for (int i = 0; i < 1000; ++i) {
        timers.schedule("t-" + std::to_string(round) + "-" + std::to_string(i), "bench",
                        base::Json{{"slow", i == 0}}, clock.now());
      }
    });
    state.ResumeTiming();
    timers.drain();
  }
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_ThousandDueTimers)->Unit(benchmark::kMillisecond);

}  // namespace
