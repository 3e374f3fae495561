// Agent construction, which the ACP agent repeats for every prompt:
// build_agent for an Ollama setup (no server is contacted) in a fresh home
// with a project folder. Baseline: what construction cannot avoid, loading
// the hook files plus the sixteen PATH lookups for developer programs,
// with the same environment. Goal: ratio at most 2.

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/agent_setup.h"
#include "kavrik_tools/hooks/hook_files.h"
#include "scratch_dir.h"

namespace {

struct AgentBenchSetup {
  AgentBenchSetup() : scratch("kavrik-build-agent-bench") {
    std::filesystem::create_directories(scratch / "home");
    std::filesystem::create_directories(scratch / "work" / ".git");
    std::ofstream(scratch / "work" / ".git" / "HEAD") << "ref: refs/heads/main\n";
    const char* path = std::getenv("PATH");
    env = kavrik::fixed_env({{"KAVRIK_HOME", (scratch / "home").string()},
                             {"HOME", (scratch / "home").string()},
                             {"PATH", path != nullptr ? path : ""}});
  }
  kavrik::AgentEnvSettings settings() const {
    kavrik::AgentEnvSettings result;
    result.model = "qwen3:8b";
    result.workdir = (scratch / "work").string();
    return result;
  }
  bench::ScratchDir scratch;
  kavrik::EnvLookup env;
};

void BM_BuildAgentOllama(benchmark::State& state) {
  AgentBenchSetup setup;
  const kavrik::Config config;
  for (auto _ : state) {
    auto agent = kavrik::build_agent(setup.settings(), config, setup.env);
    if (!agent) {
      state.SkipWithError(agent.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(agent->engine_line);
  }
}
BENCHMARK(BM_BuildAgentOllama)->Unit(benchmark::kMicrosecond);

void BM_HooksAndPathLookups(benchmark::State& state) {
  AgentBenchSetup setup;
  const std::filesystem::path home = setup.scratch / "home";
  const std::string work = (setup.scratch / "work").string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::load_hooks(setup.env, home, work));
    benchmark::DoNotOptimize(kavrik::detect_developer_programs(setup.env));
  }
}
BENCHMARK(BM_HooksAndPathLookups)->Unit(benchmark::kMicrosecond);

}  // namespace
