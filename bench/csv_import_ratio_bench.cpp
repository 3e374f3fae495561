// CSV import against the sqlite3 shell's ".import" of the same file, timed in
// the same run (alternating, medians; "cpu_ratio" and "wall_ratio" are ours
// over the shell's): importing 500,000 rows of ten columns as a new entity
// (goal: at most 4 times the CPU, a peak of at most 3 times the file), and
// planning 1,000,000 rows through the import's own path, the preview that
// reads the file and plans it (goal: at most 1.5 times, at most 3 times the
// file). The shell runs as its own process (/usr/bin/sqlite3, or the one
// named by VEMILOTA_SQLITE3), its CPU read from its resource usage; where it
// cannot start, the benchmark is skipped with the reason. "peak_per_file"
// is the growth of this process's peak resident size during our side over
// the file's size. Both sides read and split the same file and write its
// rows in one transaction; ours does more for each row than the shell, which
// stores every cell as text in a table without an index: it plans the
// columns, checks and converts each cell to its field's type, gives the row
// its lasting identity (kept unique by an index) and its time stamps, and
// writes the row's "created" event.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "paired_timing.h"
#include "peak_memory.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

struct ShellCost {
  double cpu = 0;
  double wall = 0;
};

// Ten columns of the shapes a contact list has (text, e-mail, phone, choice,
// money, date, integer, a note and a region), or shorter rows of an order
// list, so that a million rows stay under the import's 50 MB limit.
void writeRows(const std::filesystem::path& path, int rows, bool shortRows) {
  std::ofstream out(path, std::ios::binary);
  out << (shortRows ? "Code,Name,Qty,Price,Day,State,City,Ok,Score,Tag\n"
                    : "Name,Email,City,Phone,Tier,Balance,Joined,Score,Notes,Region\n");
  std::string line;
  for (int i = 1; i <= rows; ++i) {
    line.clear();
    if (shortRows) {
      fmt::format_to(std::back_inserter(line),
                     "C{:07},A{},{},{}.{},2024-{:02}-{:02},{},{},{},{},t{}\n", i, i % 997,
                     i % 50 + 1, i % 90 + 10, i % 10, i % 12 + 1, i % 28 + 1,
                     i % 3 == 0 ? "open" : (i % 3 == 1 ? "done" : "late"), i % 2 ? "Ost" : "Wes",
                     i % 2 ? "y" : "n", i % 100, i % 7);
    } else {
      fmt::format_to(std::back_inserter(line),
                     "Ann {},a{}@ex.org,City {},+49 30 {},{},{}.{},2024-{}-{},{},n{},Region {}\n",
                     i, i, i % 97, 1000000 + i,
                     i % 3 == 0 ? "gold" : (i % 3 == 1 ? "silver" : "bronze"), i % 5000,
                     10 + i % 90, 10 + i % 3, 10 + i % 19, i % 1000, i % 1000, i % 20);
    }
    out << line;
  }
}

struct CsvFile {
  bench::ScratchDir dir{"cv-csv-ratio"};
  std::filesystem::path path;
  double megabytes = 0;
};

const CsvFile& csvFile(int rows, bool shortRows) {
  static std::map<int, std::unique_ptr<CsvFile>> made;
  std::unique_ptr<CsvFile>& file = made[rows];
  if (!file) {
    file = std::make_unique<CsvFile>();
    file->path = file->dir / "rows.csv";
    writeRows(file->path, rows, shortRows);
    file->megabytes = static_cast<double>(std::filesystem::file_size(file->path)) / (1 << 20);
  }
  return *file;
}

std::string shellProgram() {
  const char* named = std::getenv("VEMILOTA_SQLITE3");
  return named != nullptr ? named : "/usr/bin/sqlite3";
}

// The shell's ".import" of the file into a new database; nothing when it
// could not run.
std::optional<ShellCost> shellImport(const CsvFile& file) {
  const std::filesystem::path db = file.dir / "shell.db";
  std::filesystem::remove(db);
  const std::string program = shellProgram();
  std::vector<std::string> words = {program, "-batch", db.string(),
                                    ".import --csv " + file.path.string() + " t"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  ShellCost cost;
  cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::filesystem::remove(db);
  return cost;
}

double processCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One round of our side on a fresh application: its cost and the growth of
// the peak resident size.
template <typename Work>
ShellCost ourRound(const CsvFile& file, const Work& work, double& peakGrowth) {
  const std::filesystem::path folder = file.dir / "app";
  std::filesystem::remove_all(folder);
  auto app = corvanta::CorvantaApp::open(folder.string());
  bench::resetPeak();
  const double before = bench::statusMiB("VmRSS:");
  const double cpu = processCpu();
  const Clock::time_point start = Clock::now();
  work(*app, file.path.string());
  ShellCost cost{processCpu() - cpu, std::chrono::duration<double>(Clock::now() - start).count()};
  peakGrowth = std::max(peakGrowth, bench::statusMiB("VmHWM:") - before);
  app.reset();
  std::filesystem::remove_all(folder);
  return cost;
}

template <typename Work>
void againstShell(benchmark::State& state, const CsvFile& file, const Work& work) {
  if (!shellImport(file)) {
    state.SkipWithError(("cannot run " + shellProgram() + " for the floor").c_str());
    return;
  }
  std::vector<double> ourCpu, ourWall, shellCpu, shellWall;
  double peakGrowth = 0;
  bool shellFirst = true;
  for (auto _ : state) {
    std::optional<ShellCost> shell;
    ShellCost ours;
    if (shellFirst) shell = shellImport(file);
    ours = ourRound(file, work, peakGrowth);
    if (!shellFirst) shell = shellImport(file);
    shellFirst = !shellFirst;
    if (!shell) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
    ourCpu.push_back(ours.cpu);
    ourWall.push_back(ours.wall);
    shellCpu.push_back(shell->cpu);
    shellWall.push_back(shell->wall);
    state.SetIterationTime(ours.wall);
  }
  state.counters["cpu_ratio"] = bench::medianOf(ourCpu) / bench::medianOf(shellCpu);
  state.counters["wall_ratio"] = bench::medianOf(ourWall) / bench::medianOf(shellWall);
  state.counters["our_cpu_s"] = bench::medianOf(ourCpu);
  state.counters["shell_cpu_s"] = bench::medianOf(shellCpu);
  state.counters["file_mib"] = file.megabytes;
  state.counters["peak_per_file"] = peakGrowth / file.megabytes;
}

// The file imported as a new master entity; a failure ends the run.
void importAsNewEntity(corvanta::CorvantaApp& app, const std::string& path) {
  const corvanta::BatchResult result =
      app.applyAll({{"import_csv", Json{{"path", path}, {"kind", "master"}}}});
  if (result.failedAt) {
    std::fprintf(stderr, "%s\n", result.results.back().text.c_str());
    std::abort();
  }
}

// The import leaves the text index and the log's cut to the idle turns
// (BM_CsvImportIdleTurns), as the application's loop runs them afterwards.
void BM_CsvImportVsShell(benchmark::State& state) {
  const CsvFile& file = csvFile(static_cast<int>(state.range(0)), false);
  againstShell(state, file, importAsNewEntity);
}
BENCHMARK(BM_CsvImportVsShell)
    ->ArgName("rows")
    ->Arg(500'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same import of a million shorter rows: the peak against the file.
void BM_CsvImportMillionVsShell(benchmark::State& state) {
  const CsvFile& file = csvFile(static_cast<int>(state.range(0)), true);
  againstShell(state, file, importAsNewEntity);
}
BENCHMARK(BM_CsvImportMillionVsShell)
    ->ArgName("rows")
    ->Arg(1'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the import leaves for the writer's idle turns: the text index built a
// chunk or a merge step per turn, then the log cut. "longest_turn_ms" is the
// longest a turn holds the thread (goal: 50 ms, so the window never waits on
// it); "idle_s" is all the turns together; "turns" and "median_turn_ms" leave
// out the turns that only found the log's copy under way. Timed per turn on
// the wall clock.
// A million rows are the shorter ones, as above.
void BM_CsvImportIdleTurns(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const CsvFile& file = csvFile(rows, rows >= 1'000'000);
  std::vector<double> longest, total, turns, first, last, chunk, slow;
  for (auto _ : state) {
    const std::filesystem::path folder = file.dir / "app";
    std::filesystem::remove_all(folder);
    auto app = corvanta::CorvantaApp::open(folder.string());
    importAsNewEntity(*app, file.path.string());
    std::vector<double> each;
    // The turns that found the keeper copying the log did nothing else:
    // the application's loop comes back to them later.
    std::vector<double> worked;
    for (bool more = true; more;) {
      const bool waits = app->idleWaitsOnLog();
      const Clock::time_point start = Clock::now();
      more = app->idleTurn();
      each.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1000);
      if (!waits) worked.push_back(each.back());
    }
    const double all = std::accumulate(each.begin(), each.end(), 0.0) / 1000;
    longest.push_back(*std::max_element(each.begin(), each.end()));
    first.push_back(each.front());
    last.push_back(each.back());
    chunk.push_back(bench::medianOf(worked));
    slow.push_back(static_cast<double>(
        std::count_if(each.begin(), each.end(), [](double ms) { return ms > 50; })));
    total.push_back(all);
    turns.push_back(static_cast<double>(worked.size()));
    state.SetIterationTime(all);
    app.reset();
    std::filesystem::remove_all(folder);
  }
  state.counters["longest_turn_ms"] = *std::max_element(longest.begin(), longest.end());
  state.counters["idle_s"] = bench::medianOf(total);
  state.counters["turns"] = bench::medianOf(turns);
  state.counters["first_turn_ms"] = bench::medianOf(first);
  state.counters["median_turn_ms"] = bench::medianOf(chunk);
  state.counters["last_turn_ms"] = bench::medianOf(last);
  state.counters["turns_over_50ms"] = bench::medianOf(slow);
}
BENCHMARK(BM_CsvImportIdleTurns)
    ->ArgName("rows")
    ->Arg(500'000)
    ->Arg(1'000'000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CsvPlanVsShell(benchmark::State& state) {
  const CsvFile& file = csvFile(static_cast<int>(state.range(0)), true);
  againstShell(state, file, [](corvanta::CorvantaApp& app, const std::string& path) {
    benchmark::DoNotOptimize(corvanta::previewCsv(app, path, "document").rows.size());
  });
}
BENCHMARK(BM_CsvPlanVsShell)
    ->ArgName("rows")
    ->Arg(1'000'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
