#pragma once
// The cost of one whole process, for start-up benchmarks: the wall time
// until a program wrote a given text (or until it ended) and its peak
// resident set, measured by the small process_probe program that starts it
// (see support/process_probe.cpp). Over many runs the median time, the
// median peak and the highest peak are reported.
//
// The resident size of a program's code depends on how its file sits in
// the page cache: a fault maps the whole cached block around the page it
// needs, and a file just written by the linker or by cp is cached in other
// blocks than one read from disk. So the program's cached pages are
// dropped first and one untimed run reads it back the way a start would.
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
  // Written to the program's standard input first; empty: nothing.
  std::string input;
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
  std::vector<std::string> words{probe};
  if (!run.input.empty()) {
    words.emplace_back("--input");
    words.push_back(run.input);
  }
  words.push_back(run.ready);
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

// Drops the file's pages from the page cache (clean pages only; a file
// still being written back keeps them).
inline void drop_cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

template <typename T>
T median_of(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the process once per iteration, after one untimed run from a cold
// page cache; counters median_us, median_rss_kib and peak_rss_kib.
inline void report_process_costs(benchmark::State& state, const char* probe,
                                 const ProcessRun& run) {
  if (!run.args.empty()) drop_cached_pages(run.args.front());
  (void)run_process_once(probe, run);
  std::vector<double> walls;
  std::vector<long> peaks;
  for (auto _ : state) {
    const ProcessCost cost = run_process_once(probe, run);
    walls.push_back(cost.wall_us);
    peaks.push_back(cost.peak_rss_kib);
  }
  state.counters["median_us"] = median_of(walls);
  state.counters["median_rss_kib"] = static_cast<double>(median_of(peaks));
  state.counters["peak_rss_kib"] =
      peaks.empty() ? 0 : static_cast<double>(*std::max_element(peaks.begin(), peaks.end()));
}

}  // namespace bench_support
