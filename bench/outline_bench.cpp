// Cost of writing a large model as outline text and reading it back, in both
// layouts: the outline page re-reads the editor's text after every change and
// the agent gets the compact text with every message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "outline_model.h"

namespace {

void lineCount(benchmark::State& state, const std::string& text) {
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
}

void BM_OutlineWrite(benchmark::State& state) {
  const corvanta::AppModel model = bench::outlineModel();
  const auto layout =
      state.range(0) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact;
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::outline(model, layout));
  lineCount(state, corvanta::outline(model, layout));
}
BENCHMARK(BM_OutlineWrite)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OutlineParse(benchmark::State& state) {
  const auto layout =
      state.range(0) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact;
  const std::string text = corvanta::outline(bench::outlineModel(), layout);
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::parseOutline(text));
  lineCount(state, text);
}
BENCHMARK(BM_OutlineParse)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
