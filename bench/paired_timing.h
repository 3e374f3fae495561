#pragma once
// Times a path beside its floor in the same run: each iteration runs the
// floor and the path once, alternating which goes first, and the reported
// time is the path's. The counters give the median of each side and
// "ratio", the path's median over the floor's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Register with ->UseManualTime().
template <typename Floor, typename Path>
void pairedRatio(benchmark::State& state, const Floor& floor, const Path& path) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> floorSeconds;
  std::vector<double> pathSeconds;
  auto timed = [](const auto& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  bool floorFirst = true;
  for (auto _ : state) {
    double ours = 0;
    if (floorFirst) {
      floorSeconds.push_back(timed(floor));
      ours = timed(path);
    } else {
      ours = timed(path);
      floorSeconds.push_back(timed(floor));
    }
    pathSeconds.push_back(ours);
    state.SetIterationTime(ours);
    floorFirst = !floorFirst;
  }
  const double floorMedian = medianOf(floorSeconds);
  const double pathMedian = medianOf(pathSeconds);
  state.counters["floor_ms"] = floorMedian * 1e3;
  state.counters["path_ms"] = pathMedian * 1e3;
  state.counters["ratio"] = floorMedian > 0 ? pathMedian / floorMedian : 0;
}

}  // namespace bench
