// Template resolution and secret scrubbing over a large step output: a
// whole-value template that yields a step output of about 1 MB (and 10 MB),
// scrubbing that output with 10 secrets, beside copying the same JSON value.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "stenza/secret_scope.h"
#include "stenza/template_resolver.h"

namespace {

using base::Json;

// About `kilobytes` KB of rows with texts, numbers and nested maps.
Json stepOutput(int kilobytes) {
  Json rows = Json::array();
  for (int i = 0; rows.size() * 100 < static_cast<std::size_t>(kilobytes) * 1024; ++i) {
    rows.push_back(Json{{"id", i},
                        {"name", "customer " + std::to_string(i) + " with token-like text"},
                        {"amount", i * 1.25},
                        {"tags", Json::array({"a", "b"})}});
  }
  return Json{{"rows", std::move(rows)}};
}

std::shared_ptr<const stenza::WorkflowContext> contextWith(int kilobytes) {
  return std::make_shared<const stenza::WorkflowContext>(Json::object(),
                                                         Json{{"fetch", stepOutput(kilobytes)}});
}

void BM_CopyStepOutput(benchmark::State& state) {
  auto output = stepOutput(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json copy = output;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyStepOutput)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

void BM_ResolveWholeStepOutput(benchmark::State& state) {
  stenza::TemplateResolver resolver(contextWith(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto value = resolver.resolveString("${steps.fetch.rows}");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ResolveWholeStepOutput)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

void BM_ScrubStepOutput(benchmark::State& state) {
  auto output = stepOutput(static_cast<int>(state.range(0)));
  std::vector<std::pair<std::string, std::string>> secrets;
  // Nine values that never occur and one that occurs in every row.
  for (int i = 0; i < 9; ++i)
    secrets.emplace_back("S" + std::to_string(i), "secret-" + std::to_string(i));
  secrets.emplace_back("HIT", "token");
  stenza::SecretScope scope(std::move(secrets));
  for (auto _ : state) {
    auto scrubbed = scope.scrub(output);
    benchmark::DoNotOptimize(scrubbed);
  }
}
BENCHMARK(BM_ScrubStepOutput)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

}  // namespace
