// One start of the companion MCP server as kavrik makes it for every call:
// from the fork until its answer to `tools/list` (the request waits in its
// standard input from the start), on a folder of 30 entities, next to
// CorvantaApp::open of the same folder in this process, in the same run.
// The counter "ratio" is the start's median over the open's; goal: at most
// 1.5. "empty_ms" is the same probe's start of an empty program, the part of
// every start that is the machine's own (fork, exec, the loader).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app_with_model.h"
#include "outline_model.h"
#include "paired_timing.h"
#include "scratch_dir.h"
#include "support/process_cost.h"

#if defined(CORVANTA_BENCH_MCP_PROGRAM) && defined(KAVRIK_BENCH_PROCESS_PROBE) && \
    defined(KAVRIK_BENCH_EMPTY_PROGRAM)

namespace {

using corvanta::CorvantaApp;

// The generated model cut to 30 entities, its links kept inside them.
corvanta::AppModel companionBenchModel() {
  corvanta::AppModel model = bench::outlineModel(30);
  for (corvanta::Entity& entity : model.entities) {
    for (corvanta::Field& field : entity.fields) {
      if (field.type == corvanta::FieldType::Ref && field.target == "entity_30") {
        field.target = "entity_0";
      }
    }
  }
  return model;
}

void BM_CompanionStartToToolsList(benchmark::State& state) {
  bench::ScratchDir scratch("companion-start-bench");
  const std::string folder = (scratch / "Bench.vemilota").string();
  bench::appWithModel(folder, companionBenchModel())->close();
  const bench_support::ProcessRun start{
      {CORVANTA_BENCH_MCP_PROGRAM, "--app", folder},
      std::nullopt,
      R"("id":1,"result":{"tools")",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"};
  // One untimed start reads the program into the page cache.
  (void)bench_support::run_process_once(KAVRIK_BENCH_PROCESS_PROBE, start);
  const bench_support::ProcessRun empty{{KAVRIK_BENCH_EMPTY_PROGRAM}, std::nullopt, ""};
  std::vector<double> opens;
  std::vector<double> starts;
  std::vector<double> empties;
  bool openFirst = true;
  for (auto _ : state) {
    auto open = [&] {
      const auto began = std::chrono::steady_clock::now();
      std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
      app->close();
      opens.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    };
    if (openFirst) open();
    const bench_support::ProcessCost cost =
        bench_support::run_process_once(KAVRIK_BENCH_PROCESS_PROBE, start);
    if (!openFirst) open();
    if (cost.wall_us <= 0) {
      state.SkipWithError("corvanta_mcp did not answer tools/list");
      return;
    }
    starts.push_back(cost.wall_us / 1e6);
    empties.push_back(bench_support::run_process_once(KAVRIK_BENCH_PROCESS_PROBE, empty).wall_us /
                      1e6);
    state.SetIterationTime(starts.back());
    openFirst = !openFirst;
  }
  const double openMedian = bench::medianOf(opens);
  const double startMedian = bench::medianOf(starts);
  state.counters["open_ms"] = openMedian * 1e3;
  state.counters["start_ms"] = startMedian * 1e3;
  state.counters["empty_ms"] = bench::medianOf(empties) * 1e3;
  state.counters["ratio"] = openMedian > 0 ? startMedian / openMedian : 0;
}
BENCHMARK(BM_CompanionStartToToolsList)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
