#pragma once
// The cost of one whole process, for start-up benchmarks: fork and exec of
// a program with its standard output into a pipe, the wall time until it
// wrote a given text (or until it ended), and its peak resident set from
// wait4. Over many runs the median time and the highest peak are reported.
//
// Use from the benchmark's thread.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

struct ProcessRun {
  // The program's path first, then its arguments.
  std::vector<std::string> args;
  // The whole environment of the child; the benchmark's own when unset.
  std::optional<std::vector<std::string>> env;
  // The time stops when standard output holds this text; when empty, when
  // the process has ended. Standard input is closed at that point.
  std::string ready;
};

struct ProcessCost {
  double wall_us = 0;
  long peak_rss_kib = 0;
};

inline std::vector<char*> process_words(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

inline ProcessCost run_process_once(ProcessRun run) {
  int out_fds[2];
  int in_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return {};
  if (::pipe2(in_fds, O_CLOEXEC) != 0) {
    ::close(out_fds[0]);
    ::close(out_fds[1]);
    return {};
  }
  std::vector<char*> argv = process_words(run.args);
  std::vector<char*> envp;
  if (run.env) envp = process_words(*run.env);
  char** child_env = run.env ? envp.data() : environ;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in_fds[0], STDIN_FILENO);
    ::dup2(out_fds[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), child_env);
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(in_fds[0]);
  std::string seen;
  char buffer[4096];
  bool ready = false;
  while (child > 0 && !ready) {
    const ssize_t got = ::read(out_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    ready = !run.ready.empty() && seen.find(run.ready) != std::string::npos;
  }
  const auto ready_at = std::chrono::steady_clock::now();
  ::close(in_fds[1]);
  while (::read(out_fds[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out_fds[0]);
  if (child < 0) return {};
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const auto ended_at = run.ready.empty() ? std::chrono::steady_clock::now() : ready_at;
  return {std::chrono::duration<double, std::micro>(ended_at - started).count(), usage.ru_maxrss};
}

// Runs the process once per iteration; counters median_us and peak_rss_kib.
inline void report_process_costs(benchmark::State& state, const ProcessRun& run) {
  std::vector<double> walls;
  long peak = 0;
  for (auto _ : state) {
    const ProcessCost cost = run_process_once(run);
    walls.push_back(cost.wall_us);
    peak = std::max(peak, cost.peak_rss_kib);
  }
  std::sort(walls.begin(), walls.end());
  state.counters["median_us"] = walls.empty() ? 0 : walls[walls.size() / 2];
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

}  // namespace bench_support
