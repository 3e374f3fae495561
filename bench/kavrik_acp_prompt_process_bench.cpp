// One editor turn through the whole `kavrik acp` process against the same
// turn through `kavrik run --policy coding`, which runs the task file as
// the one message of an editor turn, in alternating order in the same run.
// The model (the loopback fake, in this process) answers every chat with a
// finish and its summary, which ends the turn.
//
// acp is timed from its start until the end_turn answer to session/prompt
// (after initialize and session/new, the session id read from the answer);
// run from its start until it has ended, without a session (range(0) = 0)
// or keeping a named one, as acp keeps each of its sessions (1). Both are
// started the same way, with posix_spawn, and their sessions are removed
// between runs, untimed.
// Counters: the median of each (milliseconds) and their ratio. Goal: ratio
// at most 1.2.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kavrik_conversation/process/child_process.h"
#include "paired_timing.h"
#include "scratch_dir.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

#if defined(KAVRIK_BENCH_PROGRAM)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTask = "Say hello, then finish.";

struct TurnSetup {
  TurnSetup() {
    model.on("GET", "/api/tags",
             kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    model.on("POST", "/api/chat",
             kavrik::testing::ollama_reply("", "finish", {{"summary", "Hello from the model."}}));
    fs::create_directories(work());
    std::ofstream(task()) << kTask;
  }

  fs::path work() const { return scratch / "work"; }
  fs::path task() const { return scratch / "task.md"; }
  fs::path home() const { return scratch / "kavrik"; }

  kavrik::SpawnSpec spec(std::vector<std::string> args, bool piped_input) const {
    kavrik::SpawnSpec spec;
    spec.program = KAVRIK_BENCH_PROGRAM;
    spec.args = std::move(args);
    spec.base_env = std::map<std::string, std::string>{{"HOME", (scratch / "user").string()},
                                                       {"KAVRIK_HOME", home().string()},
                                                       {"OLLAMA_HOST", model.base_url()},
                                                       {"PATH", "/usr/bin:/bin"},
                                                       {"NO_COLOR", "1"}};
    spec.stdin_mode = piped_input ? kavrik::StdinMode::Pipe : kavrik::StdinMode::Null;
    spec.stderr_mode = kavrik::OutputMode::Null;
    return spec;
  }

  // Sessions and the work folder's state as before the first turn.
  void forget_turns() const {
    std::error_code ignored;
    fs::remove_all(home() / "sessions", ignored);
    for (const auto& entry : fs::directory_iterator(work(), ignored)) {
      fs::remove_all(entry.path(), ignored);
    }
  }

  kavrik::testing::FakeModelServer model;
  bench::ScratchDir scratch{"kavrik-acp-prompt-bench"};
};

bool write_text(kavrik::UniqueFd& fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads until `seen` holds `wanted`; false at the end of the output.
bool read_until(kavrik::UniqueFd& fd, std::string& seen, std::string_view wanted) {
  char buffer[4096];
  while (seen.find(wanted) == std::string::npos) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The acp turn's time, or none when the process failed.
std::optional<double> acp_turn(const TurnSetup& setup) {
  const Clock::time_point start = Clock::now();
  auto child = kavrik::ChildProcess::spawn(
      setup.spec({"--no-start-engine", "acp", "--model", "m:1b"}, true));
  if (!child) return std::nullopt;
  const std::string opening =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":")" +
      setup.work().string() + R"(","mcpServers":[]}})" + "\n";
  std::string seen;
  constexpr std::string_view kSessionId = R"("sessionId":")";
  if (!write_text(child->stdin_pipe(), opening) ||
      !read_until(child->stdout_pipe(), seen, kSessionId)) {
    return std::nullopt;
  }
  const std::size_t id_at = seen.find(kSessionId) + kSessionId.size();
  if (!read_until(child->stdout_pipe(), seen, "\n")) return std::nullopt;
  const std::string id = seen.substr(id_at, seen.find('"', id_at) - id_at);
  const std::string prompt =
      R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":")" + id +
      R"(","prompt":[{"type":"text","text":")" + std::string(kTask) + R"("}]}})" + "\n";
  if (!write_text(child->stdin_pipe(), prompt) ||
      !read_until(child->stdout_pipe(), seen, R"("stopReason":"end_turn")")) {
    return std::nullopt;
  }
  const double seconds = seconds_since(start);
  child->stdin_pipe().reset();
  const auto status = child->wait();
  if (!status || status->code_or_minus_signal() != 0) return std::nullopt;
  return seconds;
}

// With `saved`, the run keeps a named session, as acp keeps each of its
// sessions.
std::optional<double> run_turn(const TurnSetup& setup, bool saved) {
  std::vector<std::string> args{"--no-start-engine",   "run",   "m:1b",     setup.task().string(),
                                setup.work().string(), "--new", "--policy", "coding"};
  if (saved) args.insert(args.end(), {"--session", "bench_run"});
  const Clock::time_point start = Clock::now();
  auto child = kavrik::ChildProcess::spawn(setup.spec(std::move(args), false));
  if (!child) return std::nullopt;
  char buffer[4096];
  while (::read(child->stdout_pipe().get(), buffer, sizeof buffer) > 0) {
  }
  const auto status = child->wait();
  if (!status || status->code_or_minus_signal() != 0) return std::nullopt;
  return seconds_since(start);
}

void BM_AcpPromptTurnAgainstRun(benchmark::State& state) {
  const TurnSetup setup;
  const bool saved = state.range(0) == 1;
  const auto run_turn_as_set = [saved](const TurnSetup& turn) { return run_turn(turn, saved); };
  if (!acp_turn(setup) || !run_turn_as_set(setup)) {
    state.SkipWithError("a turn failed");
    return;
  }
  bool failed = false;
  const auto timed = [&](auto turn) {
    setup.forget_turns();
    const std::optional<double> seconds = turn(setup);
    failed = failed || !seconds;
    return seconds.value_or(0);
  };
  std::vector<double> acp;
  std::vector<double> run;
  bool acp_first = true;
  for (auto _ : state) {
    if (acp_first) acp.push_back(timed(acp_turn));
    run.push_back(timed(run_turn_as_set));
    if (!acp_first) acp.push_back(timed(acp_turn));
    state.SetIterationTime(acp.back());
    acp_first = !acp_first;
  }
  if (failed) state.SkipWithError("a turn failed");
  const double acp_median = bench::medianOf(acp);
  const double run_median = bench::medianOf(run);
  state.counters["acp_ms"] = acp_median * 1e3;
  state.counters["run_ms"] = run_median * 1e3;
  state.counters["ratio"] = run_median > 0 ? acp_median / run_median : 0;
}
BENCHMARK(BM_AcpPromptTurnAgainstRun)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
