// The upkeep the turn loop runs over the whole conversation before every
// model request (token estimate, request digest, the trailing-assistant
// repair and image pruning) against one compact JSON serialisation of the
// same conversation, timed in the same run. The "ratio" counter is upkeep
// time over serialisation time; goal: at most 3, and about the same ratio
// at 50, 200 and 1000 messages (linear cost). "upkeep_us_per_message" shows
// the upkeep's own growth. The serialisation's one large text can cost page
// faults of its own at 50 messages, when the allocator hands the heap's top
// back to the system between rounds; MALLOC_TRIM_THRESHOLD_ and
// MALLOC_MMAP_THRESHOLD_ set high (268435456) keep both sides on a warm heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_tools/tool_base/tool_definitions.h"

namespace {

using kavrik::Message;

// A working session: a task, then rounds of an assistant call and its
// result (file reads of about 2 KB, shell output, edits with long
// arguments), a user message every twenty messages and a small image now
// and then.
std::vector<Message> upkeep_conversation(std::size_t count) {
  std::vector<Message> messages = {Message::system(std::string(6000, 's')),
                                   Message::user("Build the report generator and test it.")};
  const std::string file_text = [] {
    std::string text;
    for (int line = 0; line < 60; ++line)
      text += "    let value_" + std::to_string(line) + " = compute(x);\n";
    return text;
  }();
  for (std::size_t i = 0; messages.size() < count; ++i) {
    if (i % 10 == 9) {
      messages.push_back(
          Message::user("Also check the edge cases, please: step " + std::to_string(i)));
      continue;
    }
    Message call = Message::assistant(i % 3 == 0 ? "Reading the next file to see its shape." : "");
    call.thinking = std::string(300, 't');
    base::Json arguments = i % 3 == 2
                               ? base::Json{{"path", "src/report.rs"},
                                            {"old", file_text.substr(0, 400)},
                                            {"new", file_text.substr(400, 500)}}
                               : base::Json{{"path", "src/module_" + std::to_string(i) + ".rs"}};
    call.tool_calls = {kavrik::ToolCall{
        kavrik::FunctionCall{i % 3 == 2 ? "edit_file" : "read_file", std::move(arguments)}, {}}};
    messages.push_back(std::move(call));
    Message result = Message::tool("read_file", file_text);
    if (i % 25 == 4) result.images = {std::string(30000, 'Q')};
    messages.push_back(std::move(result));
  }
  messages.resize(count);
  return messages;
}

void BM_ConversationUpkeep(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<Message> messages = upkeep_conversation(static_cast<std::size_t>(state.range(0)));
  const std::vector<base::Json> tools = kavrik::builtin_tool_definitions();
  double upkeep_seconds = 0;
  double json_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(kavrik::estimate_tokens(messages, tools));
    benchmark::DoNotOptimize(kavrik::build_request_digest(tools, messages));
    kavrik::merge_trailing_assistants(messages);
    const std::vector<std::size_t> starts = kavrik::user_turn_starts(messages);
    kavrik::keep_recent_images(messages, starts.size() >= 2 ? starts[starts.size() - 2] : 0);
    const Clock::time_point upkept = Clock::now();
    benchmark::DoNotOptimize(base::dumpCompact(kavrik::messages_to_json(messages)));
    const Clock::time_point serialised = Clock::now();
    const double upkeep = std::chrono::duration<double>(upkept - start).count();
    upkeep_seconds += upkeep;
    json_seconds += std::chrono::duration<double>(serialised - upkept).count();
    state.SetIterationTime(upkeep);
  }
  state.counters["ratio"] = json_seconds > 0 ? upkeep_seconds / json_seconds : 0;
  const auto rounds = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["json_ms"] = json_seconds * 1000 / rounds;
  state.counters["upkeep_us_per_message"] =
      upkeep_seconds * 1e6 / rounds / static_cast<double>(messages.size());
}
BENCHMARK(BM_ConversationUpkeep)
    ->Arg(50)
    ->Arg(200)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
