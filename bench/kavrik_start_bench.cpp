// What one start of the kavrik program costs, next to an empty C++ program
// built with the same flags: fork and exec with standard output into a pipe,
// reaped with wait4 for its peak resident set. `kavrik --version` is the
// floor of every start (the application starts `kavrik acp`, the dispatcher
// one child per item); `kavrik --help` builds the whole command definition.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#if defined(KAVRIK_BENCH_PROGRAM) && defined(KAVRIK_BENCH_EMPTY_PROGRAM)

namespace {

struct StartCost {
  double wall_us = 0;
  long peak_rss_kib = 0;
};

StartCost start_once(const char* program, const char* argument) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execl(program, program, argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (child < 0) {
    ::close(pipe_fds[0]);
    return {};
  }
  char buffer[4096];
  while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return {std::chrono::duration<double, std::micro>(elapsed).count(), usage.ru_maxrss};
}

void report_starts(benchmark::State& state, const char* program, const char* argument) {
  std::vector<double> walls;
  long peak = 0;
  for (auto _ : state) {
    const StartCost cost = start_once(program, argument);
    walls.push_back(cost.wall_us);
    peak = std::max(peak, cost.peak_rss_kib);
  }
  std::sort(walls.begin(), walls.end());
  state.counters["median_us"] = walls.empty() ? 0 : walls[walls.size() / 2];
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void BM_StartEmptyProgram(benchmark::State& state) {
  report_starts(state, KAVRIK_BENCH_EMPTY_PROGRAM, nullptr);
}
void BM_StartKavrikVersion(benchmark::State& state) {
  report_starts(state, KAVRIK_BENCH_PROGRAM, "--version");
}
void BM_StartKavrikHelp(benchmark::State& state) {
  report_starts(state, KAVRIK_BENCH_PROGRAM, "--help");
}

BENCHMARK(BM_StartEmptyProgram)->Iterations(200)->UseRealTime();
BENCHMARK(BM_StartKavrikVersion)->Iterations(200)->UseRealTime();
BENCHMARK(BM_StartKavrikHelp)->Iterations(200)->UseRealTime();

}  // namespace

#endif
