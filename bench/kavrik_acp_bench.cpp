// What `kavrik acp` costs where the application waits on it: the whole
// process until its initialize answer, next to `kavrik --version` in the
// same run; and session/load of a stored session of 2,000 messages (about
// 20 MB), next to reading and parsing that file alone, in process (time)
// and as a whole `kavrik acp` process (peak resident set against the file's
// size).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <base/files.h>

#include "kavrik_coding/acp_agent.h"
#include "kavrik_coding/json_rpc.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "paired_timing.h"
#include "support/fake_model_server.h"
#include "support/process_cost.h"

namespace {

namespace fs = std::filesystem;

// A home for kavrik with one stored session, removed afterwards.
struct AcpBenchHome {
  AcpBenchHome() {
    char pattern[] = "/tmp/kavrik-acp-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(sessions());
  }
  ~AcpBenchHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  AcpBenchHome(const AcpBenchHome&) = delete;
  AcpBenchHome& operator=(const AcpBenchHome&) = delete;

  fs::path kavrik_home() const { return root / "kavrik"; }
  fs::path sessions() const { return kavrik_home() / "sessions"; }

  // 2,000 messages of about 10 KB: user words, answers with a tool call,
  // tool results.
  std::uintmax_t store_large_session(const std::string& id) const {
    const std::string words(10'000, 'w');
    std::vector<kavrik::Message> messages{kavrik::Message::system("system prompt")};
    while (messages.size() < 2000) {
      messages.push_back(kavrik::Message::user("please look " + words));
      kavrik::Message answer = kavrik::Message::assistant("looking " + words);
      answer.tool_calls.push_back(
          kavrik::ToolCall{{"read_file", base::Json{{"path", "src/main.cpp"}}}, {}});
      messages.push_back(std::move(answer));
      messages.push_back(kavrik::Message::tool("read_file", "contents " + words));
    }
    messages.resize(2000);
    const fs::path file = sessions() / (id + ".json");
    if (!kavrik::save_messages_file(file, messages)) std::abort();
    return fs::file_size(file);
  }

  fs::path root;
};

constexpr std::string_view kBenchInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
    "\n";

std::vector<std::string> acp_env(const AcpBenchHome& home, const std::string& engine) {
  return {"HOME=" + home.root.string(), "KAVRIK_HOME=" + home.kavrik_home().string(),
          "OLLAMA_HOST=" + engine, "PATH=/usr/bin:/bin", "NO_COLOR=1"};
}

void BM_SessionLoadAgainstParse(benchmark::State& state) {
  const AcpBenchHome home;
  const std::uintmax_t bytes = home.store_large_session("big");
  const fs::path file = home.sessions() / "big.json";
  kavrik::coding::AcpAgentOptions options;
  options.harness = std::make_shared<kavrik::coding::CodingHarness>(kavrik::SessionAgentOptions{});
  options.sessions_dir = home.sessions();
  options.model = "m";
  kavrik::coding::AcpAgent agent(std::move(options));
  std::size_t written = 0;
  kavrik::coding::JsonRpcConnection connection([&](std::string_view line) {
    written += line.size();
    return true;
  });
  const base::Json params = {
      {"sessionId", "big"}, {"cwd", "/w"}, {"mcpServers", base::Json::array()}};
  bench::pairedRatio(
      state,
      [&] {
        auto text = base::readFile(file);
        if (!text) std::abort();
        auto messages = kavrik::parse_message_list(*text);
        if (!messages || messages->size() != 2000) std::abort();
        benchmark::DoNotOptimize(messages);
      },
      [&] {
        if (!agent.handle_session_load(params, connection)) std::abort();
      });
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_SessionLoadAgainstParse)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#if defined(KAVRIK_BENCH_PROGRAM) && defined(KAVRIK_BENCH_PROCESS_PROBE)

namespace {

using bench_support::run_process_once;

// Each iteration starts `kavrik --version` and `kavrik acp` once, in
// alternating order; acp is timed until its initialize answer. Its engine
// check (--no-start-engine: one probe) asks the discard port, where nothing
// answers (range(0)), or the loopback model server (range(1)), which adds
// one HTTP round trip to a server in this process.
void BM_AcpInitializeAgainstVersion(benchmark::State& state) {
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags", kavrik::testing::FakeReply::json(R"({"models":[]})"));
  const AcpBenchHome home;
  const std::string engine = state.range(0) == 0 ? "http://127.0.0.1:9" : server.base_url();
  const bench_support::ProcessRun version{{KAVRIK_BENCH_PROGRAM, "--version"}, std::nullopt, ""};
  const bench_support::ProcessRun acp{
      {KAVRIK_BENCH_PROGRAM, "--no-start-engine", "acp", "--model", "m"},
      acp_env(home, engine),
      "\"agentInfo\"",
      std::string(kBenchInitialize)};
  bench_support::drop_cached_pages(KAVRIK_BENCH_PROGRAM);
  (void)run_process_once(KAVRIK_BENCH_PROCESS_PROBE, version);
  std::vector<double> version_us;
  std::vector<double> acp_us;
  std::vector<long> acp_rss;
  bool version_first = true;
  const auto time_version = [&] {
    version_us.push_back(run_process_once(KAVRIK_BENCH_PROCESS_PROBE, version).wall_us);
  };
  for (auto _ : state) {
    if (version_first) time_version();
    const bench_support::ProcessCost cost = run_process_once(KAVRIK_BENCH_PROCESS_PROBE, acp);
    if (!version_first) time_version();
    acp_us.push_back(cost.wall_us);
    acp_rss.push_back(cost.peak_rss_kib);
    version_first = !version_first;
  }
  const double version_median = bench_support::median_of(version_us);
  const double acp_median = bench_support::median_of(acp_us);
  state.counters["version_us"] = version_median;
  state.counters["acp_us"] = acp_median;
  state.counters["ratio"] = version_median > 0 ? acp_median / version_median : 0;
  state.counters["acp_rss_kib"] = static_cast<double>(bench_support::median_of(acp_rss));
}
BENCHMARK(BM_AcpInitializeAgainstVersion)->Arg(0)->Arg(1)->Iterations(100)->UseRealTime();

// The whole process's peak while it loads the large session, against the
// file's size and against the same process that only answers initialize.
void BM_AcpSessionLoadPeakMemory(benchmark::State& state) {
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags", kavrik::testing::FakeReply::json(R"({"models":[]})"));
  const AcpBenchHome home;
  const std::uintmax_t bytes = home.store_large_session("big");
  const std::vector<std::string> env = acp_env(home, server.base_url());
  const std::vector<std::string> args = {KAVRIK_BENCH_PROGRAM, "--no-start-engine", "acp",
                                         "--model", "m"};
  const bench_support::ProcessRun only_initialize{args, env, "\"agentInfo\"",
                                                  std::string(kBenchInitialize)};
  const bench_support::ProcessRun load{
      args, env, R"("id":1,"result")",
      std::string(kBenchInitialize) +
          R"({"jsonrpc":"2.0","id":1,"method":"session/load","params":{"sessionId":"big","cwd":"/w","mcpServers":[]}})"
          "\n"};
  std::vector<long> base_peaks;
  std::vector<long> load_peaks;
  std::vector<double> load_us;
  for (auto _ : state) {
    base_peaks.push_back(
        run_process_once(KAVRIK_BENCH_PROCESS_PROBE, only_initialize).peak_rss_kib);
    const bench_support::ProcessCost cost = run_process_once(KAVRIK_BENCH_PROCESS_PROBE, load);
    load_peaks.push_back(cost.peak_rss_kib);
    load_us.push_back(cost.wall_us);
  }
  const double file_kib = static_cast<double>(bytes) / 1024.0;
  const double peak = static_cast<double>(bench_support::median_of(load_peaks));
  const double base_peak = static_cast<double>(bench_support::median_of(base_peaks));
  state.counters["file_kib"] = file_kib;
  state.counters["load_peak_kib"] = peak;
  state.counters["initialize_peak_kib"] = base_peak;
  state.counters["peak_over_file"] = peak / file_kib;
  state.counters["added_over_file"] = (peak - base_peak) / file_kib;
  state.counters["load_us"] = bench_support::median_of(load_us);
}
BENCHMARK(BM_AcpSessionLoadPeakMemory)->Iterations(10)->UseRealTime();

}  // namespace

#endif
