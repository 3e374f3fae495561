// Durable queue throughput: single enqueues, enqueue + processNext round
// trips, and raw SQLite single-row commits with the same pragmas in the same
// run for comparison; then round trips over a table that already holds
// 100,000 completed rows. QueueRoundTripVsRawCommit times a round trip and a
// raw single-row commit in the same iterations and prints the ratio of their
// sums, and the ratios of their per-iteration medians and tenth percentiles.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "holdra/queue.h"
#include "holdra/sqlite_storage.h"
#include "scratch_dir.h"

namespace {

// The queue file in a fresh folder.
struct QueueBenchDir {
  bench::ScratchDir dir{"queue-bench"};
  std::string file() const { return (dir / "holdra" / "queue.sqlite").string(); }
};

base::Json payload(std::int64_t n) {
  return base::Json{{"workflowId", "wf-17"}, {"nodeId", "wait-3"}, {"n", n}};
}

void QueueEnqueue(benchmark::State& state) {
  QueueBenchDir dir;
  base::SystemClock clock;
  holdra::SQLiteStorage storage(dir.file());
  holdra::Queue queue("workflow-timers", storage);
  std::int64_t n = 0;
  for (auto _ : state) {
    queue.enqueueEntry(
        holdra::QueueEntry::create("t" + std::to_string(n), payload(n), clock.now()));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

// Adds `rows` completed entries to the queue in one transaction.
void fillCompleted(const std::string& path, std::int64_t rows) {
  base::Database db(path);
  db.exec("BEGIN IMMEDIATE");
  db.exec("INSERT OR IGNORE INTO queues (name) VALUES ('workflow-timers')");
  base::Statement insert(db,
                         "INSERT INTO queue_entries (id, queue_name, data, created_at, updated_at,"
                         " status) VALUES (?, 'workflow-timers', ?, ?, ?, 'completed')");
  const std::string data = payload(0).dump();
  for (std::int64_t n = 0; n < rows; ++n) {
    insert.bind(1, "done" + std::to_string(n)).bind(2, data).bind(3, n).bind(4, n);
    insert.exec();
  }
  db.exec("COMMIT");
}

void roundTrips(benchmark::State& state, std::int64_t completedRows) {
  QueueBenchDir dir;
  base::SystemClock clock;
  { holdra::SQLiteStorage(dir.file()).close(); }
  if (completedRows > 0) fillCompleted(dir.file(), completedRows);
  holdra::SQLiteStorage storage(dir.file());
  holdra::Queue queue("workflow-timers", storage);
  std::int64_t n = 0;
  std::int64_t handled = 0;
  for (auto _ : state) {
    queue.enqueueEntry(
        holdra::QueueEntry::create("t" + std::to_string(n), payload(n), clock.now()));
    ++n;
    queue.processNext([&](const base::Json& job) { handled += job.at("n").get<std::int64_t>(); });
  }
  benchmark::DoNotOptimize(handled);
  state.SetItemsProcessed(state.iterations());
}

void QueueRoundTrip(benchmark::State& state) { roundTrips(state, 0); }

void QueueRoundTripWith100kCompleted(benchmark::State& state) { roundTrips(state, 100'000); }

// The floor: one autocommitted single-row insert with the queue's pragmas.
void QueueRawSqliteCommit(benchmark::State& state) {
  QueueBenchDir dir;
  std::filesystem::create_directories(std::filesystem::path(dir.file()).parent_path());
  base::Database db(dir.file());
  db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  db.exec("CREATE TABLE rows (id TEXT PRIMARY KEY, data TEXT NOT NULL, created_at INTEGER)");
  base::Statement insert(db, "INSERT INTO rows (id, data, created_at) VALUES (?, ?, ?)");
  const std::string data = payload(0).dump();
  std::int64_t n = 0;
  for (auto _ : state) {
    insert.bind(1, "r" + std::to_string(n)).bind(2, data).bind(3, n);
    insert.exec();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

// A file beside the queue with one table of the queue's row shape.
base::Database rawTable(const QueueBenchDir& dir) {
  std::filesystem::create_directories(std::filesystem::path(dir.file()).parent_path());
  base::Database db((dir.dir / "raw.sqlite").string());
  db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  db.exec("CREATE TABLE rows (id TEXT PRIMARY KEY, data TEXT NOT NULL, created_at INTEGER)");
  return db;
}

// The value below which the given share of the values lie. The median and
// the tenth percentile move less than a sum when a busy machine preempts a
// few iterations.
double quantileOf(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::ptrdiff_t>(static_cast<double>(values.size() - 1) * share);
  auto at = values.begin() + rank;
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

double quantileRatio(std::vector<double>& queue, std::vector<double>& raw, double share) {
  const double rawValue = quantileOf(raw, share);
  return rawValue > 0 ? quantileOf(queue, share) / rawValue : 0;
}

void QueueRoundTripVsRawCommit(benchmark::State& state) {
  using Steady = std::chrono::steady_clock;
  QueueBenchDir dir;
  base::SystemClock clock;
  base::Database raw = rawTable(dir);
  base::Statement insert(raw, "INSERT INTO rows (id, data, created_at) VALUES (?, ?, ?)");
  holdra::SQLiteStorage storage(dir.file());
  holdra::Queue queue("workflow-timers", storage);
  std::int64_t n = 0;
  std::int64_t handled = 0;
  std::vector<double> queueSeconds;
  std::vector<double> rawSeconds;
  for (auto _ : state) {
    const base::Json job = payload(n);
    auto start = Steady::now();
    insert.bind(1, "r" + std::to_string(n)).bind(2, job.dump()).bind(3, n);
    insert.exec();
    rawSeconds.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    start = Steady::now();
    queue.enqueueEntry(holdra::QueueEntry::create("t" + std::to_string(n), job, clock.now()));
    queue.processNext([&](const base::Json& got) { handled += got.at("n").get<std::int64_t>(); });
    queueSeconds.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    ++n;
  }
  benchmark::DoNotOptimize(handled);
  const double queueTotal = std::accumulate(queueSeconds.begin(), queueSeconds.end(), 0.0);
  const double rawTotal = std::accumulate(rawSeconds.begin(), rawSeconds.end(), 0.0);
  const auto perIteration = static_cast<double>(state.iterations()) / 1e6;
  state.counters["queue_us"] = queueTotal / perIteration;
  state.counters["raw_us"] = rawTotal / perIteration;
  state.counters["ratio"] = queueTotal / rawTotal;
  state.counters["median_ratio"] = quantileRatio(queueSeconds, rawSeconds, 0.5);
  state.counters["p10_ratio"] = quantileRatio(queueSeconds, rawSeconds, 0.1);
}

}  // namespace

BENCHMARK(QueueRawSqliteCommit);
BENCHMARK(QueueRoundTripVsRawCommit);
BENCHMARK(QueueEnqueue);
BENCHMARK(QueueRoundTrip);
BENCHMARK(QueueRoundTripWith100kCompleted);
