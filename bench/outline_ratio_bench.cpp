// The outline editor's work against its floors, timed in the same run
// (bench/paired_timing.h; "ratio" is ours over the floor's, medians):
// reading the outline text against splitting the same text into lines
// (goal: at most 25), and one keystroke on the outline page, the edited text
// read and merged into its calls (goal: at most 5 ms at 500 entities, 50 ms
// at 5,000), for models of 50, 500 and 5,000 entities. The editor's answers after a keystroke on
// the 5,000-entity text (tokens, folds, a completion and a hover) are timed too: each should come
// within one frame, 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/outline/tokens.h"
#include "outline_model.h"
#include "paired_timing.h"

namespace {

corvanta::OutlineLayout layoutOf(const benchmark::State& state) {
  return state.range(1) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact;
}

void BM_OutlineParseVsLines(benchmark::State& state) {
  const std::string text =
      corvanta::outline(bench::outlineModel(static_cast<int>(state.range(0))), layoutOf(state));
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(bench::outlineLines(text)); },
      [&] { benchmark::DoNotOptimize(corvanta::parseOutline(text)); });
  state.counters["lines"] = static_cast<double>(bench::outlineLines(text));
}
BENCHMARK(BM_OutlineParseVsLines)
    ->ArgNames({"entities", "expanded"})
    ->ArgsProduct({{50, 500, 5000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An edit spread over the text: every tenth entity gets a field retyped, a
// field added, a condition, a rule message and its note changed.
std::string editedOutline(const corvanta::AppModel& model) {
  std::string text = corvanta::outline(model);
  const std::pair<std::string, std::string> kinds[] = {
      {"field_1:money*", "field_1:decimal*"},
      {"field_6:money*", "field_6:money*, added:date"},
      {"when field_1 > 0", "when field_1 > 1"},
      {"the amount must not be", "the amount may not be"},
      {"# entity number", "# the entity number"},
  };
  const std::size_t edits = model.entities.size() / 10;
  for (std::size_t edit = 0; edit < edits; ++edit) {
    const auto& [from, to] = kinds[edit % 5];
    std::size_t at = 0;
    for (std::size_t skip = 0; skip <= edit * 10 && at != std::string::npos; ++skip) {
      at = text.find(from, at + 1);
    }
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// One keystroke on the outline page, as a person feels it: the edited text
// read and merged against the model it started from into its calls, while
// another writer changed one field of the model meanwhile. What the model
// changed, with the base as the reader reads its own outline, is made once
// per change of the model, as the page keeps it; its cost is
// "model_change_ms". "ratio" is the keystroke over splitting the
// same text into lines; the counters give the reading ("parse_ms") and the
// merge ("merge_ms") apart. Goal: at most 5 ms at 500 entities, 50 ms at
// 5,000.
void BM_OutlineKeystroke(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const corvanta::AppModel base = bench::outlineModel(static_cast<int>(state.range(0)));
  corvanta::AppModel current = base.clone();
  current.entities[current.entities.size() / 2].fields[1].required = false;
  const std::string text = editedOutline(base);
  const corvanta::OutlineEdit check = corvanta::mergeOutlineText(base, current, text);
  if (!check.problems.empty() || check.merge.ops.empty()) {
    state.SkipWithError("the edited outline does not merge");
    return;
  }
  const Clock::time_point changed = Clock::now();
  const corvanta::ModelChanges theirs(base, current);
  const double modelChange = std::chrono::duration<double>(Clock::now() - changed).count();
  std::vector<double> parses, merges;
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(bench::outlineLines(text)); },
      [&] {
        const Clock::time_point start = Clock::now();
        const corvanta::ParsedOutline parsed = corvanta::parseOutline(text);
        const Clock::time_point read = Clock::now();
        benchmark::DoNotOptimize(corvanta::outlineMerge(base, theirs, parsed));
        parses.push_back(std::chrono::duration<double>(read - start).count());
        merges.push_back(std::chrono::duration<double>(Clock::now() - read).count());
      });
  state.counters["parse_ms"] = bench::medianOf(parses) * 1e3;
  state.counters["merge_ms"] = bench::medianOf(merges) * 1e3;
  state.counters["model_change_ms"] = modelChange * 1e3;
  state.counters["calls"] = static_cast<double>(check.merge.ops.size());
}
BENCHMARK(BM_OutlineKeystroke)
    ->ArgName("entities")
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The editor's answers on the expanded text of 5,000 entities after one
// keystroke: a formula field being typed on the last entity. The reported
// time is the four answers together; each has a counter in ms.
void BM_OutlineEditorAnswers(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = corvanta::outline(bench::outlineModel(static_cast<int>(state.range(0))),
                                             corvanta::OutlineLayout::Expanded) +
                           "\n  total = field_";
  const int last = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  // The hover: the ref field on the head's next lines of the middle entity.
  const std::size_t middle = text.find("entity_" + std::to_string(state.range(0) / 2) + " [");
  const std::size_t refAt = text.find("field_3", middle);
  const int hoverLine = static_cast<int>(std::count(text.begin(), text.begin() + refAt, '\n'));
  const int hoverColumn = static_cast<int>(refAt - text.rfind('\n', refAt) - 1) + 2;
  std::vector<double> tokens, folds, completions, hovers;
  auto timed = [](std::vector<double>& into, const auto& work) {
    const Clock::time_point start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    into.push_back(seconds);
    return seconds;
  };
  if (!corvanta::outlineDescribe(text, hoverLine, hoverColumn)) {
    state.SkipWithError("no hover text on the field");
    return;
  }
  for (auto _ : state) {
    double all = timed(tokens, [&] { benchmark::DoNotOptimize(corvanta::outlineTokens(text)); });
    all += timed(folds, [&] { benchmark::DoNotOptimize(corvanta::outlineFolds(text)); });
    all += timed(completions,
                 [&] { benchmark::DoNotOptimize(corvanta::outlineCompletions(text, last, 17)); });
    all += timed(hovers, [&] {
      benchmark::DoNotOptimize(corvanta::outlineDescribe(text, hoverLine, hoverColumn));
    });
    state.SetIterationTime(all);
  }
  state.counters["tokens_ms"] = bench::medianOf(tokens) * 1e3;
  state.counters["folds_ms"] = bench::medianOf(folds) * 1e3;
  state.counters["completion_ms"] = bench::medianOf(completions) * 1e3;
  state.counters["hover_ms"] = bench::medianOf(hovers) * 1e3;
  state.counters["lines"] = static_cast<double>(last + 1);
}
BENCHMARK(BM_OutlineEditorAnswers)
    ->ArgName("entities")
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
