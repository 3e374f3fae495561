// Cost per byte of the checks that run on every model reply: the leaked
// tool-call scanner (with the finish rescue) and the shell guard patterns.
// The per-byte time at 100 KB must stay close to the one at 10 KB: both are
// meant to be linear in the reply's length, unclosed tags included.
#include <benchmark/benchmark.h>

#include <string>

#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_tools/safety/patterns.h"

namespace {

enum class ReplyKind { prose, json_noise, unclosed_tags };

std::string reply_of(ReplyKind kind, std::size_t size) {
  std::string_view piece;
  switch (kind) {
    case ReplyKind::prose:
      piece =
          "I read the file and ran the tests; two of them failed, so I will fix the parser "
          "next. The report is in report.md.\n";
      break;
    case ReplyKind::json_noise:
      piece = R"({"name": "read_file", "arguments": {"path": "a.txt", "n": [1, 2, {"x": null}]} )";
      break;
    case ReplyKind::unclosed_tags:
      piece = "<tool_call> call:run_bash{command:<|\"|>ls ``` <|channel> read_file(path='x' ";
      break;
  }
  std::string reply;
  while (reply.size() < size) reply += piece;
  reply.resize(size);
  return reply;
}

bool builtin(std::string_view name) { return name == "read_file" || name == "run_bash"; }

void BM_LeakScan(benchmark::State& state) {
  const std::string reply =
      reply_of(static_cast<ReplyKind>(state.range(1)), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::salvage_prose_call(reply, true, builtin));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_LeakScan)->ArgsProduct({{10 << 10, 100 << 10}, {0, 1, 2}});

void BM_GuardPatterns(benchmark::State& state) {
  const std::string text =
      reply_of(static_cast<ReplyKind>(state.range(1)), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::recursive_delete_pattern().matches(text));
    benchmark::DoNotOptimize(kavrik::package_uninstall_pattern().matches(text));
    benchmark::DoNotOptimize(kavrik::env_change_pattern().matches(text));
    benchmark::DoNotOptimize(kavrik::find_delete_pattern().matches(text));
    benchmark::DoNotOptimize(kavrik::outside_reach_match(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GuardPatterns)->ArgsProduct({{10 << 10, 100 << 10}, {0, 1, 2}});

}  // namespace
