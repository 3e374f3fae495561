// One chat turn through the web API against the same turn through
// `kavrik run`, in turns in the same run so that both see the same machine
// load. The model (the loopback fake) answers every request with one short
// text, which ends a turn of the general policy. The web turn is timed from
// POST /api/chat until "exit" has been read from the event stream (a new
// chat each time, which a web chat saves as a named session); the run turn
// is run_command with the same model, task and policy, starting a new named
// session each time, so that both save the same session files. Counters:
// p50 of each (milliseconds) and their ratio. Goal: ratio at most 1.2.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_cli/agent_commands.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_general/api/api_server.h"
#include "kavrik_general/runner/general_runner.h"
#include "scratch_dir.h"
#include "stream_client.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace web_chat_turn_bench {

using Clock = std::chrono::steady_clock;

double percentile50(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_WebChatTurnVsRun(benchmark::State& state) {
  kavrik::testing::FakeModelServer model;
  model.on("GET", "/api/tags",
           kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  model.on("POST", "/api/chat", kavrik::testing::ollama_reply("Hello! How can I help?"));
  const bench::ScratchDir scratch("kavrik-web-chat-bench");
  const std::filesystem::path home = scratch / "home";
  const std::filesystem::path task = scratch / "task.md";
  std::ofstream(task) << "hello";
  const kavrik::EnvLookup env = kavrik::fixed_env({{"KAVRIK_HOME", home.string()},
                                                   {"HOME", (scratch / "user").string()},
                                                   {"OLLAMA_HOST", model.base_url()}});

  auto api_state = std::make_shared<kavrik::general::ApiState>(home, scratch / "web-work", env);
  api_state->runner = std::make_shared<kavrik::general::AgentGeneralRunner>(env);
  auto bound = kavrik::general::ApiServer::bind(api_state, 0, KAVRIK_BENCH_HTTP_MODULE);
  if (!bound) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  (*bound)->start();
  const std::string base = "http://127.0.0.1:" + std::to_string((*bound)->port());
  bench::StreamClient stream((*bound)->port(), "/api/events");
  stream.read_until("retry:");
  kavrik::HttpClient client;
  const auto post = [&](const std::string& path, const std::string& body) {
    kavrik::HttpRequest request;
    request.method = "POST";
    request.url = base + path;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
    auto reply = client.send(request);
    if (!reply || reply->head.status != 200) throw std::runtime_error("POST " + path + " failed");
  };

  kavrik::cli::RunCommand run;
  run.model = "m:1b";
  run.taskfile = task;
  run.workdir = scratch / "run-work";
  run.new_session = true;
  run.policy = "general";
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const kavrik::cli::ProgramContext context{
      env, [](const std::string&, const std::string&) {}, in, out, err, {},
      {},  kavrik::TurnRunner(kavrik::run_agent_turn)};
  const kavrik::Config config;

  std::vector<double> web;
  std::vector<double> direct;
  for (auto _ : state) {
    post("/api/newchat", "{}");
    auto start = Clock::now();
    post("/api/chat", R"({"prompt":"hello","model":"m:1b"})");
    stream.read_until(R"("type":"exit")");
    web.push_back(millis_since(start));

    out.str({});
    run.session = "run_" + std::to_string(direct.size());
    start = Clock::now();
    if (!kavrik::cli::run_command(run, config, context)) {
      state.SkipWithError("kavrik run failed");
      break;
    }
    direct.push_back(millis_since(start));
  }
  const double web_p50 = percentile50(web);
  const double run_p50 = percentile50(direct);
  state.counters["web_p50_ms"] = web_p50;
  state.counters["run_p50_ms"] = run_p50;
  state.counters["ratio"] = run_p50 > 0 ? web_p50 / run_p50 : 0.0;
}
BENCHMARK(BM_WebChatTurnVsRun)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace web_chat_turn_bench
