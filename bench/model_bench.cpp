// Cost of the three whole-model passes the engine makes around every
// operation: clone the current model, encode the result, read a stored one.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "synthetic_model.h"

namespace {

using corvanta::AppModel;
using corvanta::Entity;

// 200 entities of 20 fields each.
AppModel syntheticModel() {
  AppModel model("bench");
  model.label = "Bench";
  // Every fourth entity, from entity_0 to entity_196, is a document, which makes 50 documents and
  // 150 masters. With 20 fields each, the model holds 4,000 fields.
  for (int e = 0; e < 200; ++e) {
    const std::string name = "entity_" + std::to_string(e);
    Entity entity(model.newId("e"), name, e % 4 == 0 ? "document" : "master", "field_0");
    entity.label = "Entity " + std::to_string(e);
    // The model is passed along with both indexes while the entity is still outside it; the entity
    // joins the model only once its fields are complete.
    for (int f = 0; f < 20; ++f) entity.fields.push_back(bench::syntheticField(model, e, f));
    model.entities.push_back(std::move(entity));
  }
  return model;
}

void BM_ModelClone(benchmark::State& state) {
  const AppModel model = syntheticModel();
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so the measured time includes freeing a whole
    // model as well as cloning it.
    AppModel copy = model.clone();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ModelClone)->Unit(benchmark::kMillisecond);

void BM_ModelToJsonText(benchmark::State& state) {
  const AppModel model = syntheticModel();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = model.toJsonText();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplying the last size by the iteration count gives the total because the model is const
  // and each pass encodes the same content.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ModelToJsonText)->Unit(benchmark::kMillisecond);

void BM_ModelFromJsonText(benchmark::State& state) {
  // Encoded once before the loop, so only reading is timed. The text is an owned string that
  // outlives the temporary model it came from, and each iteration parses it afresh.
  const std::string text = syntheticModel().toJsonText();
  for (auto _ : state) {
    auto model = AppModel::fromJsonText(text);
    benchmark::DoNotOptimize(model);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ModelFromJsonText)->Unit(benchmark::kMillisecond);

}  // namespace
