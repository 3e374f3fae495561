// The turn loop's own cost per iteration, with a model server that answers
// at once with text and offers no work for tools: each measured turn is one
// iteration (the request is built and logged, the reply handled and the run
// checkpoint written), timed against one compact JSON serialisation of the
// same conversation in the same run, the two run in alternating order. The
// counters are medians: "turn_ms" and "json_ms", and "ratio", turn over
// serialisation; goal: at most 5, and about the same at 50, 200 and 1000
// messages (cost linear in the conversation's length); 5000 shows the trend
// further out.
//
// Every iteration replaces the run checkpoint, and on a file system that
// discards freed blocks at once (ext4 mounted with "discard") the rename
// that frees the old checkpoint waits for the disk. "write_ms" is that
// replacement alone: the serialisation written to a file beside it the same
// way; "ratio_io" is turn over serialisation plus that write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <base/files.h>
#include <base/json.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_agent/guards/turn_policy.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace {

using kavrik::Message;

// Answers every request at once with the same short text, keeping nothing.
class InstantTextBackend final : public kavrik::ModelBackend {
 public:
  kavrik::ChatResult chat(std::string_view, const std::vector<Message>&,
                          const std::vector<base::Json>&, const kavrik::OnDelta&) override {
    kavrik::ChatReply reply;
    reply.prompt_tokens = 1000;
    reply.reply_tokens = 10;
    reply.message = Message::assistant("The module reads cleanly; nothing else to change.");
    return reply;
  }
  void attach(kavrik::CancelFlag) override {}
  kavrik::RestartOutcome restart_engine() override { return kavrik::RestartOutcome::NotApplicable; }
  std::string model_name(std::string_view requested) const override {
    return std::string(requested);
  }
};

// A working session: a task, then rounds of an assistant call and its
// result (file reads of about 2 KB), a user message every twenty messages.
std::vector<Message> loop_bench_conversation(std::size_t count) {
  std::vector<Message> messages = {Message::system(std::string(6000, 's')),
                                   Message::user("Build the report generator and test it.")};
  std::string file_text;
  for (int line = 0; line < 60; ++line) {
    file_text += "    let value_" + std::to_string(line) + " = compute(x);\n";
  }
  for (std::size_t i = 0; messages.size() < count; ++i) {
    if (i % 10 == 9) {
      messages.push_back(Message::user("Also check the edge cases: step " + std::to_string(i)));
      continue;
    }
    Message call = Message::assistant(i % 3 == 0 ? "Reading the next file to see its shape." : "");
    call.tool_calls = {kavrik::ToolCall{
        kavrik::FunctionCall{"read_file", {{"path", "src/module_" + std::to_string(i) + ".rs"}}},
        {}}};
    messages.push_back(std::move(call));
    messages.push_back(Message::tool("read_file", file_text));
  }
  messages.resize(count - 1);
  messages.push_back(Message::user("Is the module done?"));
  return messages;
}

std::unique_ptr<kavrik::Agent> loop_bench_agent(const bench::ScratchDir& folder) {
  kavrik::AgentEnvSettings settings;
  settings.model = "m";
  settings.workdir = (folder / "work").string();
  settings.policy = kavrik::turn_policy_for("coding");
  settings.sleep_scale = 0.0F;
  settings.ctx = 10000000;
  auto agent =
      std::make_unique<kavrik::Agent>(std::move(settings), std::make_unique<InstantTextBackend>());
  agent->sessions_dir = folder / "sessions";
  return agent;
}

void BM_TurnLoopIteration(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  bench::ScratchDir folder("kavrik-turn-loop");
  std::filesystem::create_directories(folder / "work");
  for (int i = 0; i < 5; ++i) std::ofstream(folder / "work" / ("f" + std::to_string(i) + ".rs"));
  const std::vector<Message> conversation =
      loop_bench_conversation(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<kavrik::Agent> agent = loop_bench_agent(folder);
  std::vector<double> turn_seconds;
  std::vector<double> json_seconds;
  std::vector<double> write_seconds;
  auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto floor = [&] {
    // The reference is short and noisy on a busy machine: the mean of five.
    const Clock::time_point json_start = Clock::now();
    for (int i = 0; i < 5; ++i) {
      benchmark::DoNotOptimize(base::dumpCompact(kavrik::messages_to_json(conversation)));
    }
    json_seconds.push_back(seconds_since(json_start) / 5);
    const std::string dump = base::dumpCompact(kavrik::messages_to_json(conversation));
    const Clock::time_point write_start = Clock::now();
    benchmark::DoNotOptimize(base::writeFileAtomic(folder / "dump.json", dump, {.sync = false}));
    write_seconds.push_back(seconds_since(write_start));
  };
  bool floor_first = true;
  for (auto _ : state) {
    std::vector<Message> copy = conversation;
    if (floor_first) floor();
    const Clock::time_point start = Clock::now();
    auto result = kavrik::run_agent_turn(*agent, std::move(copy), std::nullopt, std::nullopt);
    const double turn = seconds_since(start);
    benchmark::DoNotOptimize(result);
    if (!floor_first) floor();
    floor_first = !floor_first;
    turn_seconds.push_back(turn);
    state.SetIterationTime(turn);
  }
  const double turn = bench::medianOf(turn_seconds);
  const double json = bench::medianOf(json_seconds);
  const double write = bench::medianOf(write_seconds);
  state.counters["turn_ms"] = turn * 1000;
  state.counters["json_ms"] = json * 1000;
  state.counters["write_ms"] = write * 1000;
  state.counters["ratio"] = json > 0 ? turn / json : 0;
  state.counters["ratio_io"] = json + write > 0 ? turn / (json + write) : 0;
}
BENCHMARK(BM_TurnLoopIteration)
    ->Arg(50)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
