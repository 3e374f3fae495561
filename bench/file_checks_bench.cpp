// The file checks of a finish: named_files_missing over trees of 1k, 10k and
// 100k files, with a name that is nowhere in the tree (the whole tree is
// walked), against a bare std::filesystem::recursive_directory_iterator walk
// of the same tree in the same run; the "ratio" counter is the quotient.
// Goal: at most 1.5x.
//
// The claim and run-command patterns over one-line texts of 10 KB and 100 KB:
// bytes per second at 100 KB should stay within 1.5x of the figure at 10 KB.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "kavrik_agent/guards/claim_checks.h"
#include "kavrik_agent/guards/file_checks.h"
#include "scratch_dir.h"

namespace {

constexpr int kFilesPerFolder = 100;

// `files` empty files, 100 to a folder, folders ten to a parent.
void make_tree(const std::filesystem::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const int folder = i / kFilesPerFolder;
    const std::filesystem::path dir =
        root / ("group" + std::to_string(folder / 10)) / ("part" + std::to_string(folder));
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(dir);
    const std::string file = (dir / ("record_" + std::to_string(i) + ".csv")).string();
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

void BM_NamedFilesMissingTreeWalk(benchmark::State& state) {
  bench::ScratchDir dir("file_checks");
  const std::filesystem::path root = dir / "work";
  make_tree(root, static_cast<int>(state.range(0)));
  const std::string summary = "Saved the results to summary.csv and the chart to chart.png.";
  double bare_seconds = 0;
  double named_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t entries = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      ++entries;
    }
    benchmark::DoNotOptimize(entries);
    auto middle = std::chrono::steady_clock::now();
    auto missing = kavrik::named_files_missing(summary, root);
    benchmark::DoNotOptimize(missing);
    auto stop = std::chrono::steady_clock::now();
    bare_seconds += std::chrono::duration<double>(middle - start).count();
    named_seconds += std::chrono::duration<double>(stop - middle).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_seconds / runs * 1000;
  state.counters["named_ms"] = named_seconds / runs * 1000;
  state.counters["ratio"] = named_seconds / bare_seconds;
}

// One line of reply prose that claims nothing, repeated to the size.
std::string reply_line(std::size_t bytes) {
  const std::string piece =
      "The module reads each record of the input table, keeps the rows whose totals add up and "
      "writes a short summary of the rest for the review; ";
  std::string text;
  while (text.size() < bytes) text += piece;
  text.resize(bytes);
  return text;
}

// One line of shell commands that runs nothing the pattern names.
std::string command_line(std::size_t bytes) {
  const std::string piece = "cd src && ls -la lib docs | grep -v tmp ; echo done-with-part ; ";
  std::string text;
  while (text.size() < bytes) text += piece;
  text.resize(bytes);
  return text;
}

void BM_ClaimPatternsOneLine(benchmark::State& state) {
  const std::string text = reply_line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool found = kavrik::hedge_pattern().matches(text) ||
                 kavrik::outcome_claim_pattern().matches(text) ||
                 kavrik::verification_claim_pattern().matches(text) ||
                 kavrik::pass_claim_pattern().matches(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RunCommandPatternOneLine(benchmark::State& state) {
  const std::string text = command_line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool found = kavrik::run_command_pattern().matches(text) ||
                 kavrik::writing_command_pattern().matches(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_NamedFilesMissingTreeWalk)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaimPatternsOneLine)->Arg(10 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunCommandPatternOneLine)
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
