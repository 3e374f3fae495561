// Resuming parked runs: 1,000 runs park on WAIT_FOR_EVENT with distinct
// correlation keys, then each key is delivered (a claim, a journal append,
// log rows and a parked-node delete per resume). The yardstick is a raw
// single-row commit on the workflow database's own connection, measured in
// the same process and interleaved with the deliveries (slices of commits
// and of deliveries take turns), so that both meet the same load and the
// same state of the files. The times per item are the smallest of the
// rounds, the ones least disturbed by other work on the machine; the ratios
// (resumes per second over commits per second, in CPU and in wall time) are
// the median of the rounds' own ratios, each taken from one round's
// interleaved slices. pages_per_resume counts the pages the deliveries
// wrote to the workflow database (its connection's page writes; the event
// journal's are not in it).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "base/sqlite.h"
#include "scratch_dir.h"
#include "stenza/parked_signals.h"
#include "stenza/workflow_runtime.h"

namespace {

constexpr int kRuns = 1000;
constexpr int kCommits = 200;
constexpr int kSlices = 4;
constexpr int kRounds = 3;

// CPU and wall time of this thread, in microseconds.
struct WaitBenchClock {
  double cpu = 0;
  double wall = 0;

  static WaitBenchClock now() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3,
            std::chrono::duration<double, std::micro>(wall).count()};
  }
  void addSince(const WaitBenchClock& from) {
    const WaitBenchClock to = now();
    cpu += to.cpu - from.cpu;
    wall += to.wall - from.wall;
  }
};

// The smallest time per item seen over the rounds.
struct WaitBenchBest {
  double cpu = std::numeric_limits<double>::max();
  double wall = std::numeric_limits<double>::max();

  void add(const WaitBenchClock& spent, int items) {
    cpu = std::min(cpu, spent.cpu / items);
    wall = std::min(wall, spent.wall / items);
  }
};

// Pages the connection wrote since the last call.
int waitBenchPagesWritten(base::Database& db) {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
  return current;
}

double waitBenchMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Parks kRuns runs of the workflow on WAIT_FOR_EVENT with distinct keys and
// delivers each key, kRounds times; only the deliveries (and whatever runs
// they resume) count as the benchmark's own time.
void deliverToParkedRuns(benchmark::State& state, const char* graph) {
  bench::ScratchDir dir("wait-bench");
  base::ManualClock clock;
  base::RunLoop loop{clock};
  auto runtime = stenza::WorkflowRuntime::boot(dir / "workflow", {}, loop);
  stenza::WorkflowRegistration registration;
  registration.name = "waiter";
  registration.graph = graph;
  const std::string id = runtime->registry().registerWorkflow(registration).workflowId;
  base::Database& db = runtime->database().connection();
  db.exec("CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  auto insert = db.prepare("INSERT INTO bench_rows (payload) VALUES (?)");
  WaitBenchBest resumes;
  WaitBenchBest commits;
  std::vector<double> cpuRatios;
  std::vector<double> wallRatios;
  double pages = 0;
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      state.PauseTiming();
      ++round;
      const std::string prefix = std::to_string(round) + "-";
      for (int i = 0; i < kRuns; ++i) {
        stenza::RunStartRequest request;
        request.definitionId = id;
        request.inputs = base::Json{{"key", prefix + std::to_string(i)}};
        runtime->starter().start(request);
      }
      loop.runUntilIdle();
      WaitBenchClock commitTime;
      WaitBenchClock resumeTime;
      for (int slice = 0; slice < kSlices; ++slice) {
        // The write-ahead log is copied back before each slice of commits,
        // so that they do not pay for checkpointing the pages the deliveries
        // wrote; the deliveries still pay for their own.
        db.exec("PRAGMA wal_checkpoint(PASSIVE)");
        const WaitBenchClock commitsFrom = WaitBenchClock::now();
        for (int i = 0; i < kCommits / kSlices; ++i) {
          insert.bind(1, std::string_view("a node's worth of text"));
          insert.exec();
        }
        commitTime.addSince(commitsFrom);
        waitBenchPagesWritten(db);
        state.ResumeTiming();
        const WaitBenchClock resumesFrom = WaitBenchClock::now();
        for (int i = slice; i < kRuns; i += kSlices) {
          runtime->waits().deliverEvent(base::Json::object(), prefix + std::to_string(i), "answer");
        }
        loop.runUntilIdle();
        resumeTime.addSince(resumesFrom);
        state.PauseTiming();
        pages += waitBenchPagesWritten(db);
      }
      state.ResumeTiming();
      commits.add(commitTime, kCommits);
      resumes.add(resumeTime, kRuns);
      cpuRatios.push_back((commitTime.cpu / kCommits) / (resumeTime.cpu / kRuns));
      wallRatios.push_back((commitTime.wall / kCommits) / (resumeTime.wall / kRuns));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRounds * kRuns);
  state.counters["resume_cpu_us"] = resumes.cpu;
  state.counters["resume_wall_us"] = resumes.wall;
  state.counters["commit_cpu_us"] = commits.cpu;
  state.counters["commit_wall_us"] = commits.wall;
  state.counters["ratio_cpu"] = waitBenchMedian(cpuRatios);
  state.counters["ratio_wall"] = waitBenchMedian(wallRatios);
  state.counters["pages_per_resume"] = pages / (static_cast<double>(round) * kRuns);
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
