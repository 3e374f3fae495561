#pragma once
// Times a path beside its floor in the same run: each iteration runs the
// floor and the path once, alternating which goes first, and the reported
// time is the path's. The counters give the median of each side and
// "ratio", the path's median over the floor's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Register with ->UseManualTime(). As the plain pairedRatio below, and
// after each run of the path `after` (the work the path leaves to be done
// next, such as Qt's drawing) is timed on its own: the counters add
// "<name>_ms", its median, and "ratio_with_<name>", the median of path and
// after together over the floor's. The path's time and "ratio" leave it
// out. An empty name adds nothing.
template <typename Floor, typename Path, typename After>
void pairedRatio(benchmark::State& state, const Floor& floor, const Path& path,
                 const std::string& name, const After& after) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> floorSeconds;
  std::vector<double> pathSeconds;
  std::vector<double> afterSeconds;
  std::vector<double> bothSeconds;
  auto timed = [](const auto& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  bool floorFirst = true;
  for (auto _ : state) {
    if (floorFirst) floorSeconds.push_back(timed(floor));
    const double ours = timed(path);
    const double later = timed(after);
    if (!floorFirst) floorSeconds.push_back(timed(floor));
    pathSeconds.push_back(ours);
    afterSeconds.push_back(later);
    bothSeconds.push_back(ours + later);
    state.SetIterationTime(ours);
    floorFirst = !floorFirst;
  }
  const double floorMedian = medianOf(floorSeconds);
  const double pathMedian = medianOf(pathSeconds);
  state.counters["floor_ms"] = floorMedian * 1e3;
  state.counters["path_ms"] = pathMedian * 1e3;
  state.counters["ratio"] = floorMedian > 0 ? pathMedian / floorMedian : 0;
  if (name.empty()) return;
  state.counters[name + "_ms"] = medianOf(afterSeconds) * 1e3;
  state.counters["ratio_with_" + name] = floorMedian > 0 ? medianOf(bothSeconds) / floorMedian : 0;
}

// Register with ->UseManualTime().
template <typename Floor, typename Path>
void pairedRatio(benchmark::State& state, const Floor& floor, const Path& path) {
  pairedRatio(state, floor, path, "", [] {});
}

}  // namespace bench
