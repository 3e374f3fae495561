// A parallel dispatch of four trivial items, each run by the built kavrik
// as a child against the loopback model server (each request answered with
// create_file and finish in one reply), with a poll interval of 0.05 s;
// against starting the same four `kavrik run` children directly, four at
// once, and waiting for them (goal: ratio at most 1.3). The dispatch's own
// costs are the watching, grading, copy-back and summary.
#include <benchmark/benchmark.h>

#if defined(KAVRIK_BENCH_PROGRAM)

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/parallel/dispatch_jobs.h"
#include "paired_timing.h"
#include "scratch_dir.h"
#include "support/fake_model_server.h"

namespace {

namespace fs = std::filesystem;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;

constexpr int kDispatchItems = 4;
constexpr const char* kDispatchChildModel = "tiny:0.5b";

// One reply that writes the output file and finishes.
FakeReply create_and_finish_reply() {
  const base::Json calls = base::Json::array(
      {{{"function",
         {{"name", "create_file"}, {"arguments", {{"path", "out.txt"}, {"content", "done\n"}}}}}},
       {{"function", {{"name", "finish"}, {"arguments", {{"summary", "out.txt written"}}}}}}});
  FakeReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = {base::dumpCompact(base::Json{
                      {"model", "m"},
                      {"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}},
                      {"done", false}}) +
                      "\n",
                  R"({"model":"m","message":{"role":"assistant","content":""},"done":true,)"
                  R"("prompt_eval_count":40,"eval_count":5})"
                  "\n"};
  return reply;
}

struct DispatchBench {
  DispatchBench() {
    server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m","size":1}]})"));
    server.on("GET", "/api/ps", FakeReply::json(R"({"models":[]})"));
    server.on("POST", "/api/chat", create_and_finish_reply());
    context.child_program = KAVRIK_BENCH_PROGRAM;
    context.config.hard_cap = kDispatchItems;
    context.config.poll_interval_s = 0.05;
    context.config.max_retries = 0;
    context.env = {{"PATH", "/usr/bin:/bin"},
                   {"HOME", (scratch / "home").string()},
                   {"KAVRIK_HOME", (scratch / "kavrik-home").string()},
                   {"OLLAMA_HOST", server.base_url()},
                   {"NO_COLOR", "1"}};
    for (int i = 0; i < kDispatchItems; ++i) {
      items.push_back(
          kavrik::PlanItem{std::to_string(i + 1), "Write out.txt saying done", "", false});
    }
  }

  // The dispatch, start to end (the folders of earlier rounds removed).
  void dispatch() {
    fs::remove_all(scratch / "work");
    const kavrik::CapacityPlanner probe = [](std::string_view, const kavrik::ParallelConfig&) {
      kavrik::CapacityPlan plan;
      plan.max_parallel = kDispatchItems;
      return plan;
    };
    const kavrik::DispatchRun run =
        kavrik::run_dispatch_jobs(context, items, scratch / "work", probe, kDispatchChildModel, 0);
    if (run.failed > 0) problem = run.fallback.front().reason;
  }

  // The same children started directly and waited for.
  void direct() {
    const fs::path folder = scratch / "direct";
    fs::remove_all(folder);
    std::vector<kavrik::SubagentChild> children;
    for (int i = 0; i < kDispatchItems; ++i) {
      const fs::path partition = kavrik::partition_folder(folder, i, 0);
      fs::create_directories(partition);
      std::ofstream(partition / "task.md") << kavrik::child_task_text(items[i].text);
      kavrik::ChildLaunch launch;
      launch.command = {KAVRIK_BENCH_PROGRAM,
                        "run",
                        kDispatchChildModel,
                        (partition / "task.md").string(),
                        partition.string(),
                        "--session",
                        "direct_" + std::to_string(i),
                        "--new"};
      launch.env = kavrik::child_environment(context, 0);
      launch.workdir = partition;
      launch.log_path = partition / "agent.log";
      auto child = kavrik::spawn_child_process(launch);
      if (child) children.push_back(std::move(*child));
    }
    for (kavrik::SubagentChild& child : children) {
      while (!child.try_wait()) kavrik::sleep_seconds(0.001);
    }
  }

  bench::ScratchDir scratch{"kavrik-dispatch-bench"};
  FakeModelServer server;
  kavrik::DispatchContext context;
  std::vector<kavrik::PlanItem> items;
  // Why a child of the dispatch did not end ok; empty while all do.
  std::string problem;
};

void BM_DispatchOfFourChildren(benchmark::State& state) {
  DispatchBench bench;
  bench::pairedRatio(
      state, [&] { bench.direct(); }, [&] { bench.dispatch(); });
  if (!bench.problem.empty()) state.SkipWithError(bench.problem.c_str());
}
BENCHMARK(BM_DispatchOfFourChildren)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

#endif
