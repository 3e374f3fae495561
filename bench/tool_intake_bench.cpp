// The intake of a run_bash call whose heredoc names many absolute paths:
// prepare_tool_call (aliases, coercion, argument reading and both safety
// gate checks) against the bare cost of making the same paths absolute.
// Goal: ratio at most 2, which holds only when each path is resolved once
// per call rather than once per check.

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/tools/tool_intake.h"
#include "scratch_dir.h"

namespace {

constexpr int kPathCount = 500;

class DenyAsker final : public kavrik::PermissionAsker {
 public:
  kavrik::PermissionAnswer ask_permission(const kavrik::PermissionRequest&) override {
    return kavrik::PermissionAnswer::deny;
  }
  bool user_present() override { return false; }
};

std::vector<std::string> bench_paths(const std::filesystem::path& workdir) {
  std::vector<std::string> paths;
  for (int i = 0; i < kPathCount; ++i) {
    paths.push_back((workdir / "data" / ("part_" + std::to_string(i % 7)) /
                     ("file_" + std::to_string(i) + ".txt"))
                        .string());
  }
  return paths;
}

// About 50 KB: a Python script fed through a heredoc, one open() per path.
std::string heredoc_command(const std::vector<std::string>& paths) {
  std::string command = "python3 - <<'EOF'\nimport json\nrows = []\n";
  for (const std::string& path : paths) {
    command += "rows.append(len(open('" + path + "', encoding='utf-8').read()))  # keep\n";
  }
  command += "print(json.dumps(rows))\nEOF\n";
  return command;
}

struct IntakeBench {
  IntakeBench() : scratch("tool-intake"), workdir(scratch / "work") {
    std::filesystem::create_directories(workdir / "data");
    paths = bench_paths(workdir);
    command = heredoc_command(paths);
  }
  bench::ScratchDir scratch;
  std::filesystem::path workdir;
  std::vector<std::string> paths;
  std::string command;
};

void BM_PrepareRunBashHeredoc(benchmark::State& state) {
  IntakeBench setup;
  DenyAsker asker;
  kavrik::SafetyPolicy policy;
  policy.unattended = true;
  kavrik::ToolContext context(setup.workdir,
                              kavrik::SafetyGate(policy, asker, kavrik::fixed_env({})));
  const base::Json args = {{"command", setup.command}};
  for (auto _ : state) {
    auto prepared = kavrik::prepare_tool_call(context, "run_bash", args);
    if (!prepared) {
      state.SkipWithError(prepared.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(prepared);
  }
  state.counters["command_kb"] = static_cast<double>(setup.command.size()) / 1024.0;
}
BENCHMARK(BM_PrepareRunBashHeredoc)->Unit(benchmark::kMillisecond);

void BM_AbsolutePathOfTheSamePaths(benchmark::State& state) {
  IntakeBench setup;
  for (auto _ : state) {
    for (const std::string& path : setup.paths) {
      benchmark::DoNotOptimize(kavrik::absolute_path(path));
    }
  }
}
BENCHMARK(BM_AbsolutePathOfTheSamePaths)->Unit(benchmark::kMillisecond);

}  // namespace
