// The whole doctor report with four configured MCP servers that each take
// one second to list their tools, against one listing of one such server,
// in the same run. The servers are the tests' scripted stdio server; the
// Ollama address is a loopback port where nothing listens, so the other
// checks answer at once. Goal: at most 1.5x the single listing (the servers
// are listed side by side, never one after the other).

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include <base/json.h>

#include "kavrik_cli/doctor_command.h"
#include "kavrik_tools/mcp/mcp_connection.h"
#include "paired_timing.h"
#include "scratch_dir.h"
#include "support/fake_model_server.h"

namespace {

constexpr int kSlowServers = 4;

kavrik::ServerConfig slow_server() {
  kavrik::ServerConfig entry;
  entry.command = KAVRIK_BENCH_FAKE_MCP_SERVER;
  entry.args = {"slow-list"};
  return entry;
}

// The number of server lines that list the scripted server's one tool.
int listed_servers(const std::string& report) {
  int count = 0;
  for (std::size_t at = report.find("stdio  1 tools: only"); at != std::string::npos;
       at = report.find("stdio  1 tools: only", at + 1)) {
    ++count;
  }
  return count;
}

void BM_DoctorFourSlowServers(benchmark::State& state) {
  bench::ScratchDir dir("kavrik_doctor");
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "work");
  base::Json servers = base::Json::object();
  for (int i = 0; i < kSlowServers; ++i) {
    servers["slow" + std::to_string(i)] = {{"command", KAVRIK_BENCH_FAKE_MCP_SERVER},
                                           {"args", {"slow-list"}}};
  }
  std::ofstream(dir / "home/mcp.json") << base::Json{{"mcpServers", servers}}.dump();

  kavrik::cli::DoctorSetup setup;
  const std::string ollama = kavrik::testing::unused_loopback_url();
  setup.env = [ollama](const std::string& name) -> std::optional<std::string> {
    if (name == "OLLAMA_HOST") return ollama;
    return std::nullopt;
  };
  setup.agent_home = dir / "home";
  setup.program_folder = dir / "program";
  setup.working_directory = [work = dir / "work"] {
    return tl::expected<std::filesystem::path, std::error_code>(work);
  };
  const kavrik::ServerConfig one = slow_server();
  bool all_listed = true;
  bench::pairedRatio(
      state,
      [&] {
        const auto tools = kavrik::probe_mcp_server(one);
        all_listed = all_listed && tools.has_value();
      },
      [&] {
        std::ostringstream out;
        const auto done = kavrik::cli::run_doctor(kavrik::Config{}, setup, out);
        all_listed = all_listed && done.has_value() && listed_servers(out.str()) == kSlowServers;
      });
  if (!all_listed) state.SkipWithError("a server was not listed");
}

BENCHMARK(BM_DoctorFourSlowServers)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
