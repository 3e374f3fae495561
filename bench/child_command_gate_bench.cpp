// A sub-agent's shell commands through the child gate's command check
// (normalising, the whole command and its pieces against the 41 built-in
// rules, redirect targets) against the same 41 compiled patterns matched
// directly against the same texts, in pairs in the same run. Goal: ratio
// at most 1.5, which holds only while the patterns are compiled once per
// list, a piece is tried again only with the rules that can see past it,
// and the folding of the command around the rules costs little beside them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_tools/tools/tool_intake.h"
#include "paired_timing.h"

namespace {

constexpr int kCommandCount = 10000;

// Commands as a sub-agent writes them: quotes, chains, pipes, redirects.
std::vector<std::string> realistic_commands() {
  const char* const shapes[] = {
      "ls -la data/part_{}",
      "cat \"notes {}.txt\" | wc -l",
      "grep -n 'TODO' src/file_{}.py && echo done",
      "python3 -c \"import json; print(len(json.load(open('items_{}.json'))))\"",
      "sort -u names_{}.txt | head -n 20 > sorted_{}.txt",
      "cd out && ls *.csv | wc -l; echo 'count {}'",
      "awk -F, '{ total += $3 } END { print total }' sales_{}.csv",
      "sed -n '1,40p' README_{}.md",
      "find . -name \"*.md\" -type f | xargs wc -w",
      "echo \"It\u2019s item {}\" >> log_{}.txt",
      "head -c 200 report_{}.txt; tail -n 5 report_{}.txt",
      "jq '.items | length' plan_{}.json || echo 0",
  };
  std::vector<std::string> commands;
  commands.reserve(kCommandCount);
  for (int i = 0; i < kCommandCount; ++i) {
    std::string command = shapes[i % std::size(shapes)];
    const std::string number = std::to_string(i);
    for (std::size_t at = command.find("{}"); at != std::string::npos;
         at = command.find("{}", at + number.size())) {
      command.replace(at, 2, number);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

struct GateBench {
  GateBench() : commands(realistic_commands()) {
    policy.base_dir = "/tmp/kavrik-bench-child";
    policy.command_rules = kavrik::effective_command_rules(kavrik::parallel_defaults());
  }
  kavrik::ChildPathPolicy policy;
  std::vector<std::string> commands;
};

const GateBench& gate_bench() {
  static const GateBench bench;
  return bench;
}

int gate_refusals(const GateBench& bench) {
  int refused = 0;
  for (const std::string& command : bench.commands) {
    refused +=
        kavrik::child_command_verdict(bench.policy, command).verdict != kavrik::AuditVerdict::allow;
  }
  return refused;
}

// The floor: each compiled pattern once against each command text.
int direct_matches(const GateBench& bench) {
  int matched = 0;
  for (const std::string& command : bench.commands) {
    for (const kavrik::CompiledCommandRule& rule : bench.policy.command_rules) {
      matched += rule.regex.matches(command);
    }
  }
  return matched;
}

// Each iteration checks the 10,000 commands both ways, in alternating
// order; the counters give each side's median and their ratio.
void BM_ChildGateCommandCheck(benchmark::State& state) {
  const GateBench& bench = gate_bench();
  bench::pairedRatio(
      state, [&] { benchmark::DoNotOptimize(direct_matches(bench)); },
      [&] { benchmark::DoNotOptimize(gate_refusals(bench)); });
  state.SetItemsProcessed(state.iterations() * kCommandCount);
}
BENCHMARK(BM_ChildGateCommandCheck)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
