// What one start of the kavrik program costs, next to an empty C++ program
// built with the same flags: fork and exec with standard output into a pipe,
// reaped with wait4 for its peak resident set. `kavrik --version` is the
// floor of every start (the application starts `kavrik acp`, the dispatcher
// one child per item); `kavrik --help` builds the whole command definition.
#include <benchmark/benchmark.h>

#include "support/process_cost.h"

#if defined(KAVRIK_BENCH_PROGRAM) && defined(KAVRIK_BENCH_EMPTY_PROGRAM) && \
    defined(KAVRIK_BENCH_PROCESS_PROBE)

namespace {

using bench_support::report_process_costs;

void BM_StartEmptyProgram(benchmark::State& state) {
  report_process_costs(state, KAVRIK_BENCH_PROCESS_PROBE,
                       {{KAVRIK_BENCH_EMPTY_PROGRAM}, std::nullopt, ""});
}
void BM_StartKavrikVersion(benchmark::State& state) {
  report_process_costs(state, KAVRIK_BENCH_PROCESS_PROBE,
                       {{KAVRIK_BENCH_PROGRAM, "--version"}, std::nullopt, ""});
}
void BM_StartKavrikHelp(benchmark::State& state) {
  report_process_costs(state, KAVRIK_BENCH_PROCESS_PROBE,
                       {{KAVRIK_BENCH_PROGRAM, "--help"}, std::nullopt, ""});
}

BENCHMARK(BM_StartEmptyProgram)->Iterations(200)->UseRealTime();
BENCHMARK(BM_StartKavrikVersion)->Iterations(200)->UseRealTime();
BENCHMARK(BM_StartKavrikHelp)->Iterations(200)->UseRealTime();

}  // namespace

#endif
