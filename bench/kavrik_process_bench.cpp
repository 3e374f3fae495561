// kavrik's child-process layer: the cost of running hooks and shell commands
// against the bare cost of spawning and reading the same children.
//
// PreToolUse with two trivial hooks is compared with spawning and reaping
// "sh -c true" twice (goal: ratio at most 1.2, which needs a wait that wakes
// when the child ends, not a sleep). run_shell_command of a command writing
// 100 MB is compared with reading the same output through a plain pipe
// (goal: ratio at most 1.5, and peak memory bounded).

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kavrik_conversation/process/child_process.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/shell/shell_command.h"

namespace {

using kavrik::ChildProcess;
using kavrik::SpawnSpec;

SpawnSpec shell(std::string command) {
  SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(command)};
  return spec;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SpawnAndReapTwice(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      auto child = ChildProcess::spawn(shell("true"));
      benchmark::DoNotOptimize(child->wait());
    }
  }
}
BENCHMARK(BM_SpawnAndReapTwice)->Unit(benchmark::kMillisecond);

void BM_PreToolUseTwoHooks(benchmark::State& state) {
  kavrik::HookSet hooks;
  hooks.cwd = "/tmp";
  for (int i = 0; i < 2; ++i) {
    hooks.hooks.push_back(kavrik::Hook{kavrik::HookEvent::PreToolUse, std::nullopt, "true",
                                       std::chrono::seconds(60), "bench"});
  }
  base::Json input = kavrik::hook_input(hooks, kavrik::HookEvent::PreToolUse);
  input["tool_name"] = "run_bash";
  input["tool_input"] = base::Json{{"command", "ls"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kavrik::run_hooks(hooks, kavrik::HookEvent::PreToolUse, "run_bash", input));
  }
}
BENCHMARK(BM_PreToolUseTwoHooks)->Unit(benchmark::kMillisecond);

constexpr const char* kHundredMegabytes = "head -c 100000000 /dev/zero";

void BM_PlainPipeRead100MB(benchmark::State& state) {
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    auto child = ChildProcess::spawn(shell(kHundredMegabytes));
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(child->stdout_pipe().get(), buffer.data(), buffer.size())) > 0) {
      total += static_cast<std::size_t>(n);
    }
    child->wait();
    benchmark::DoNotOptimize(total);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PlainPipeRead100MB)->Unit(benchmark::kMillisecond);

void BM_RunShellCommand100MB(benchmark::State& state) {
  const double before = peak_rss_mb();
  kavrik::ShellRunSettings settings;
  settings.workdir = "/tmp";
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::run_shell_command(kHundredMegabytes, settings));
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["peak_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_RunShellCommand100MB)->Unit(benchmark::kMillisecond);

}  // namespace
