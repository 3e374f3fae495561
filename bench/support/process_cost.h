#pragma once
// The cost of one whole process, for start-up benchmarks: the wall time
// until a program wrote a given text (or until it ended) and its peak
// resident set, measured by the small process_probe program that starts it
// (see support/process_probe.cpp). Over many runs the median time and the
// highest peak are reported.
//
// Use from the benchmark's thread.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

struct ProcessRun {
  // The program's path first, then its arguments.
  std::vector<std::string> args;
  // The whole environment of the program; the benchmark's own when unset.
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

// Runs the program once through the probe; zeros when it could not start.
inline ProcessCost run_process_once(const char* probe, ProcessRun run) {
  std::vector<std::string> words{probe, run.ready};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv = process_words(words);
  std::vector<char*> envp;
  if (run.env) envp = process_words(*run.env);
  char** child_env = run.env ? envp.data() : environ;
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out_fds[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), child_env);
    ::_exit(127);
  }
  ::close(out_fds[1]);
  std::string report;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(out_fds[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out_fds[0]);
  if (child < 0) return {};
  int status = 0;
  ::waitpid(child, &status, 0);
  ProcessCost cost;
  if (std::sscanf(report.c_str(), "%lf %ld", &cost.wall_us, &cost.peak_rss_kib) != 2) return {};
  return cost;
}

// Runs the process once per iteration; counters median_us and peak_rss_kib.
inline void report_process_costs(benchmark::State& state, const char* probe,
                                 const ProcessRun& run) {
  std::vector<double> walls;
  long peak = 0;
  for (auto _ : state) {
    const ProcessCost cost = run_process_once(probe, run);
    walls.push_back(cost.wall_us);
    peak = std::max(peak, cost.peak_rss_kib);
  }
  std::sort(walls.begin(), walls.end());
  state.counters["median_us"] = walls.empty() ? 0 : walls[walls.size() / 2];
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

}  // namespace bench_support
