// web_search_multi of 5 queries against a loopback search page that answers
// each request after 200 ms, against one run_web_search in the same run.
// The queries run in parallel, so the goal is at most 1.5x the single search.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/web/web_cache.h"
#include "kavrik_tools/web/web_search.h"
#include "scratch_dir.h"
#include "support/fake_model_server.h"

namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;

struct SlowSearchPage {
  bench::ScratchDir home{"web_search_multi"};
  FakeModelServer server;
  std::unique_ptr<kavrik::SearchClient> client;
  int round = 0;

  SlowSearchPage() {
    FakeReply page;
    page.content_type = "text/html";
    page.body =
        "<ol><li class=\"b_algo\"><h2><a href=\"https://r.example/\">query result</a></h2>"
        "<div class=\"b_caption\"><p>a snippet</p></div></li></ol>";
    page.delay_before_head = std::chrono::milliseconds(200);
    server.on("GET", "/bing/search", page);
    client = kavrik::build_search_client(
        home / "agent",
        kavrik::fixed_env({{"AGENT_SEARCH_BACKENDS", server.base_url() + "/bing/search"}}));
  }

  // Queries never asked before, so the cache does not answer them.
  std::string fresh_query(int index) {
    return "query " + std::to_string(round) + " " + std::to_string(index);
  }
};

void BM_SingleWebSearch(benchmark::State& state) {
  SlowSearchPage page;
  for (auto _ : state) {
    ++page.round;
    benchmark::DoNotOptimize(kavrik::run_web_search(*page.client, page.fresh_query(0), 3));
  }
}

void BM_WebSearchMultiFiveQueries(benchmark::State& state) {
  SlowSearchPage page;
  for (auto _ : state) {
    ++page.round;
    std::vector<std::string> queries;
    for (int i = 0; i < 5; ++i) {
      queries.push_back(page.fresh_query(i));
    }
    benchmark::DoNotOptimize(kavrik::web_search_multi(*page.client, queries, 3));
  }
}

BENCHMARK(BM_SingleWebSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WebSearchMultiFiveQueries)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
