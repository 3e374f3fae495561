// GET /api/sessions of the web API over a sessions folder of 1,000
// conversations, the 60 newest of them 5 MB each with no meta title (so each
// is read for its title), against reading the bytes of those 60 files in the
// same run. The list reads each listed file once and stops parsing at its
// first user message. Counters: the medians of both and their ratio. Goal:
// ratio at most 2.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_general/api/api_server.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace {

constexpr int kSessions = 1000;
constexpr int kLarge = 60;
constexpr std::size_t kLargeBytes = 5u << 20;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A conversation of about `bytes` bytes as the session writer keeps it: the
// system prompt, the task, then long tool results and answers.
std::string conversation(std::size_t bytes, int number) {
  base::Json messages = base::Json::array();
  messages.push_back({{"role", "system"}, {"content", std::string(4000, 's')}});
  messages.push_back(
      {{"role", "user"}, {"content", "Refactor module " + std::to_string(number) + "\n  please"}});
  const std::string chunk(64 * 1024, 'r');
  std::size_t size = 4200;
  while (size < bytes) {
    messages.push_back({{"role", "tool"}, {"content", chunk}});
    messages.push_back({{"role", "assistant"}, {"content", "Looked at \"part\" \\ next"}});
    size += chunk.size() + 120;
  }
  return base::dumpPretty(messages);
}

struct SessionsFixture {
  bench::ScratchDir scratch{"kavrik-sessions-bench"};
  std::filesystem::path home = scratch / "home";
  std::vector<std::filesystem::path> large;

  SessionsFixture() {
    const auto folder = home / "sessions";
    std::filesystem::create_directories(folder);
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::string small = conversation(2000, 0);
    for (int i = 0; i < kSessions - kLarge; ++i) {
      const auto path = folder / ("old_" + std::to_string(i) + ".json");
      write_text(path, small);
      write_text(folder / ("old_" + std::to_string(i) + ".meta.json"),
                 R"({"title":"Old session","status":"done","policy":"general","task":"t"})");
      std::filesystem::last_write_time(path, now - std::chrono::hours(1) + std::chrono::seconds(i));
    }
    for (int i = 0; i < kLarge; ++i) {
      const auto path = folder / ("chat_" + std::to_string(i) + ".json");
      write_text(path, conversation(kLargeBytes, i));
      std::filesystem::last_write_time(path, now + std::chrono::seconds(i));
      large.push_back(path);
    }
  }
};

void BM_WebSessionsList(benchmark::State& state) {
  static SessionsFixture fixture;
  auto api = std::make_shared<kavrik::general::ApiState>(fixture.home, fixture.home / "work",
                                                         kavrik::fixed_env({}));
  auto bound = kavrik::general::ApiServer::bind(api, 0, KAVRIK_BENCH_HTTP_MODULE);
  if (!bound) throw std::runtime_error(bound.error());
  auto server = std::move(*bound);
  server->start();
  const kavrik::HttpClient client;
  kavrik::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/sessions";

  std::size_t listed = 0;
  const auto floor = [&] {
    std::size_t bytes = 0;
    for (const auto& path : fixture.large) bytes += base::readFile(path).value().size();
    benchmark::DoNotOptimize(bytes);
  };
  const auto path = [&] {
    auto reply = client.send(request);
    if (!reply || reply->head.status != 200) throw std::runtime_error("GET /api/sessions failed");
    listed = base::parseJson(reply->body)["sessions"].size();
  };
  bench::pairedRatio(state, floor, path);
  if (listed != kLarge) state.SkipWithError("the list did not hold the 60 newest sessions");
  server->stop();
}
BENCHMARK(BM_WebSessionsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
