// What the outline reader's result costs on its own, beside the same floor
// as the reader's benchmark (splitting the text into lines): copying a
// finished reading, which makes and frees every text and list it owns as
// the reader does; and gathering the same texts into one pool with a view
// of each, the cost a reading that keeps its texts in a pool would pay.
// The first bounds from below what any reader that returns owned records
// can reach against its floor.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "outline_model.h"
#include "paired_timing.h"

namespace {

template <typename Each>
void eachText(const std::optional<std::string>& text, const Each& each) {
  if (text) each(*text);
}

template <typename Each>
void eachText(const std::optional<corvanta::OutlineText>& text, const Each& each) {
  if (text) each(text->view());
}

template <typename Each>
void eachText(const std::vector<std::string>& texts, const Each& each) {
  for (const std::string& text : texts) each(text);
}

template <typename Each>
void eachText(const corvanta::OutlineNames& texts, const Each& each) {
  for (const std::string_view text : texts) each(text);
}

template <typename Each>
void eachSpecText(const corvanta::OutlineSpec& spec, const Each& each) {
  eachText(spec.columns, each);
  eachText(spec.when, each);
  eachText(spec.sort, each);
  eachText(spec.groupBy, each);
  eachText(spec.note, each);
}

template <typename Each>
void eachEntityText(const corvanta::OutlineEntity& entity, const Each& each) {
  each(entity.name);
  eachText(entity.parent, each);
  eachText(entity.note, each);
  for (const corvanta::OutlineField& field : entity.fields) {
    each(field.name);
    eachText(field.target, each);
    if (field.options) eachText(*field.options, each);
    eachText(field.formula, each);
    eachText(field.note, each);
  }
  if (entity.states) {
    each(entity.states->name);
    eachText(entity.states->order, each);
    eachText(entity.states->side, each);
    eachText(entity.states->note, each);
  }
  for (const corvanta::OutlineTransition& t : entity.transitions) {
    for (const auto* text : {&t.name, &t.from, &t.to}) each(*text);
    eachText(t.when, each);
    eachText(t.require, each);
    eachText(t.note, each);
  }
  for (const corvanta::OutlineRule& rule : entity.rules) {
    for (const auto* text : {&rule.name, &rule.check}) each(*text);
    each(rule.message);
    eachText(rule.note, each);
  }
  if (entity.list) eachSpecText(*entity.list, each);
  for (const corvanta::OutlineView& view : entity.views) {
    each(view.name);
    eachSpecText(view.spec, each);
    eachText(view.note, each);
  }
  for (const corvanta::OutlineAutomation& automation : entity.automations) {
    each(automation.name);
    each(automation.trigger);
    eachText(automation.when, each);
    eachText(automation.note, each);
    for (const corvanta::OutlineStep& step : automation.steps) {
      each(step.body);
      each(step.line);
      for (const auto* text : {&step.entity, &step.when, &step.to}) eachText(*text, each);
    }
  }
}

// Calls `each` with every text the reading holds, in its order.
template <typename Each>
void eachReadingText(const corvanta::ParsedOutline& reading, const Each& each) {
  eachText(reading.note, each);
  for (const corvanta::OutlineEntity& entity : reading.entities) eachEntityText(entity, each);
  for (const corvanta::OutlineSummary& s : reading.summaries) {
    for (const auto* text : {&s.name, &s.measure, &s.entity}) each(*text);
    for (const auto* text : {&s.groupBy, &s.when}) eachText(*text, each);
    eachText(s.note, each);
  }
  eachText(reading.errors, each);
}

struct Pooled {
  std::string pool;
  std::vector<std::string_view> texts;
};

// The texts copied into one pool, each a view of its place there; the pool
// gets the room of the text read, which holds every text of its reading.
Pooled pooled(const corvanta::ParsedOutline& reading, std::size_t room) {
  Pooled out;
  out.pool.reserve(room);
  std::vector<std::pair<std::size_t, std::size_t>> places;
  eachReadingText(reading, [&](std::string_view text) {
    places.emplace_back(out.pool.size(), text.size());
    out.pool += text;
  });
  out.texts.reserve(places.size());
  for (const auto& [at, size] : places) out.texts.emplace_back(out.pool.data() + at, size);
  return out;
}

std::string benchText(const benchmark::State& state) {
  return corvanta::outline(
      bench::outlineModel(static_cast<int>(state.range(0))),
      state.range(1) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact);
}

void BM_OutlineReadingCopyVsLines(benchmark::State& state) {
  const std::string text = benchText(state);
  const corvanta::ParsedOutline reading = corvanta::parseOutline(text);
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(bench::outlineLines(text)); },
      [&] {
        corvanta::ParsedOutline copy = reading;
        benchmark::DoNotOptimize(copy);
      });
}
BENCHMARK(BM_OutlineReadingCopyVsLines)
    ->ArgNames({"entities", "expanded"})
    ->ArgsProduct({{50, 500, 5000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OutlinePooledTextsVsLines(benchmark::State& state) {
  const std::string text = benchText(state);
  const corvanta::ParsedOutline reading = corvanta::parseOutline(text);
  std::size_t count = 0;
  eachReadingText(reading, [&](std::string_view) { ++count; });
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(bench::outlineLines(text)); },
      [&] { benchmark::DoNotOptimize(pooled(reading, text.size())); });
  state.counters["texts"] = static_cast<double>(count);
}
BENCHMARK(BM_OutlinePooledTextsVsLines)
    ->ArgNames({"entities", "expanded"})
    ->ArgsProduct({{50, 500, 5000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
