// build_mcp_manifest with 20 configured servers, all fresh in the cache file,
// on a new handle each time (so the file is read), against reading and
// parsing the cache file alone, in the same run. No server is contacted.
// Goal: at most 1.5x the file read.

#include <benchmark/benchmark.h>

#include <base/files.h>

#include "kavrik_tools/mcp/manifest_cache.h"
#include "scratch_dir.h"

namespace {

using kavrik::ManifestCache;

constexpr int kServers = 20;

kavrik::McpServers twenty_servers() {
  kavrik::McpServers servers;
  for (int i = 0; i < kServers; ++i) {
    kavrik::ServerConfig entry;
    entry.command = "/bin/sh";
    entry.args = {"-c", "server " + std::to_string(i)};
    servers["server" + std::to_string(i)] = entry;
  }
  return servers;
}

// A listed tool with a schema of a few properties, as real servers give.
std::vector<kavrik::ListedTool> some_tools() {
  std::vector<kavrik::ListedTool> tools;
  for (int i = 0; i < 8; ++i) {
    base::Json schema = base::Json::parse(
        R"({"type":"object","properties":{"path":{"type":"string","description":"a file"},)"
        R"("mode":{"type":"string","enum":["a","b"]}},"required":["path"]})");
    tools.push_back(
        {"tool" + std::to_string(i), std::nullopt, "Does thing " + std::to_string(i), schema});
  }
  return tools;
}

struct FreshCache {
  bench::ScratchDir dir{"mcp_manifest"};
  std::filesystem::path file = dir / "mcp_manifest_cache.json";
  double now = 1'800'000'000.0;

  FreshCache() {
    ManifestCache first(
        file, twenty_servers(),
        [](const kavrik::ServerConfig&) { return std::optional(some_tools()); },
        [this] { return now; });
    kavrik::build_mcp_manifest(first, false);
  }
};

void BM_ManifestCacheFileRead(benchmark::State& state) {
  FreshCache fresh;
  for (auto _ : state) {
    auto text = base::readFile(fresh.file);
    auto cache = kavrik::parse_disk_cache(*text);
    benchmark::DoNotOptimize(cache);
  }
}

void BM_BuildMcpManifestAllFresh(benchmark::State& state) {
  FreshCache fresh;
  const kavrik::McpServers servers = twenty_servers();
  for (auto _ : state) {
    ManifestCache cache(
        fresh.file, servers,
        [](const kavrik::ServerConfig&) {
          std::abort();
          return std::optional<std::vector<kavrik::ListedTool>>();
        },
        [&] { return fresh.now + 10; });
    auto manifest = kavrik::build_mcp_manifest(cache, false);
    benchmark::DoNotOptimize(manifest);
  }
}

BENCHMARK(BM_ManifestCacheFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildMcpManifestAllFresh)->Unit(benchmark::kMicrosecond);

}  // namespace
