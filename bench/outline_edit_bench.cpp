// Cost of the outline page's work while a person types: the diff and merge of
// an edited outline against the model, and the editor's tokens and
// completions, each beside splitting the same text into lines in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/outline/tokens.h"
#include "outline_model.h"

namespace {

std::size_t splitLines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t cut; (cut = text.find('\n', start)) != std::string_view::npos; start = cut + 1) {
    benchmark::DoNotOptimize(text.substr(start, cut - start));
    ++count;
  }
  return count + 1;
}

void textCounters(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
}

// The 500-entity outline with 20 edits spread over it: fields retyped,
// added and removed, conditions, rules and notes changed.
std::string editedText(const corvanta::AppModel& model) {
  std::string text = corvanta::outline(model);
  const std::pair<std::string, std::string> kinds[] = {
      {"field_1:money*", "field_1:decimal*"},
      {"field_6:money*", "field_6:money*, added:date"},
      {"when field_1 > 0", "when field_1 > 1"},
      {"the amount must not be", "the amount may not be"},
      {"# entity number", "# the entity number"},
  };
  for (int edit = 0; edit < 20; ++edit) {
    const auto& [from, to] = kinds[edit % 5];
    std::size_t at = 0;
    for (int skip = 0; skip <= edit * 25 && at != std::string::npos; ++skip) {
      at = text.find(from, at + 1);
    }
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

void BM_OutlineEditLineSplit(benchmark::State& state) {
  const std::string text = editedText(bench::outlineModel(500));
  for (auto _ : state) benchmark::DoNotOptimize(splitLines(text));
  textCounters(state, text);
}
BENCHMARK(BM_OutlineEditLineSplit)->Unit(benchmark::kMicrosecond);

void BM_OutlineDiff(benchmark::State& state) {
  const corvanta::AppModel model = bench::outlineModel(500);
  const std::string text = editedText(model);
  const corvanta::ParsedOutline parsed = corvanta::parseOutline(text);
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::outlineDiff(model, parsed));
  textCounters(state, text);
  state.counters["calls"] = static_cast<double>(corvanta::outlineDiff(model, parsed).size());
}
BENCHMARK(BM_OutlineDiff)->Unit(benchmark::kMillisecond);

// The whole merge of the page: parse the edit, diff it against the base, and
// render, parse and diff the current model, which another writer changed.
void BM_OutlineMerge(benchmark::State& state) {
  const corvanta::AppModel base = bench::outlineModel(500);
  corvanta::AppModel current = base.clone();
  current.entities[250].fields[1].required = false;
  const std::string text = editedText(base);
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvanta::mergeOutlineText(base, current, text));
  }
  textCounters(state, text);
}
BENCHMARK(BM_OutlineMerge)->Unit(benchmark::kMillisecond);

// About 4,000 lines in the expanded layout the editor shows.
std::string editorText() {
  return corvanta::outline(bench::outlineModel(140), corvanta::OutlineLayout::Expanded);
}

void BM_OutlineTokensLineSplit(benchmark::State& state) {
  const std::string text = editorText();
  for (auto _ : state) benchmark::DoNotOptimize(splitLines(text));
  textCounters(state, text);
}
BENCHMARK(BM_OutlineTokensLineSplit)->Unit(benchmark::kMicrosecond);

void BM_OutlineTokens(benchmark::State& state) {
  const std::string text = editorText();
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::outlineTokens(text));
  textCounters(state, text);
}
BENCHMARK(BM_OutlineTokens)->Unit(benchmark::kMillisecond);

// A completion at the end of the text, as after each keystroke: a new
// formula field being typed on the last entity.
void BM_OutlineCompletions(benchmark::State& state) {
  const std::string text = editorText() + "\n  total = field_";
  const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvanta::outlineCompletions(text, line, 17));
  }
  textCounters(state, text);
}
BENCHMARK(BM_OutlineCompletions)->Unit(benchmark::kMillisecond);

}  // namespace
