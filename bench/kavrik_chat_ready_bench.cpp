// How long `kavrik chat` takes until its first "you> " prompt reaches a
// pipe, with no MCP servers and the tests' loopback model server standing in
// for Ollama, next to an empty C++ program built with the same flags and,
// where the build makes one, the same program linked without its start
// order (kavrik_unordered), which shows what gathering the start's code
// buys. The chat is ended by closing its standard input; wait4 gives the
// peak resident set of the whole process.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_model_server.h"
#include "support/process_cost.h"

#if defined(KAVRIK_BENCH_PROGRAM) && defined(KAVRIK_BENCH_EMPTY_PROGRAM) && \
    defined(KAVRIK_BENCH_PROCESS_PROBE)

namespace {

using bench_support::report_process_costs;

// A home and a work folder for the chat, removed afterwards.
struct ChatFolders {
  ChatFolders() {
    char pattern[] = "/tmp/kavrik-chat-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "work");
  }
  ~ChatFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

void BM_ChatReadyEmptyProgram(benchmark::State& state) {
  report_process_costs(state, KAVRIK_BENCH_PROCESS_PROBE,
                       {{KAVRIK_BENCH_EMPTY_PROGRAM}, std::vector<std::string>{}, ""});
}

void chat_ready(benchmark::State& state, const char* program) {
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags",
            kavrik::testing::FakeReply::json(R"({"models":[{"name":"qwen3:8b","size":1}]})"));
  server.on("GET", "/api/version", kavrik::testing::FakeReply::json(R"({"version":"0.9.0"})"));
  const ChatFolders folders;
  const std::vector<std::string> env = {"HOME=" + (folders.root / "home").string(),
                                        "KAVRIK_HOME=" + (folders.root / "home/.kavrik").string(),
                                        "OLLAMA_HOST=" + server.base_url(), "PATH=/usr/bin:/bin",
                                        "NO_COLOR=1"};
  report_process_costs(
      state, KAVRIK_BENCH_PROCESS_PROBE,
      {{program, "--no-start-engine", "chat", "qwen3:8b", (folders.root / "work").string()},
       env,
       "you> "});
}

void BM_ChatReadyKavrik(benchmark::State& state) { chat_ready(state, KAVRIK_BENCH_PROGRAM); }

BENCHMARK(BM_ChatReadyEmptyProgram)->Iterations(100)->UseRealTime();
BENCHMARK(BM_ChatReadyKavrik)->Iterations(100)->UseRealTime();

#if defined(KAVRIK_BENCH_UNORDERED_PROGRAM)
void BM_ChatReadyKavrikWithoutStartOrder(benchmark::State& state) {
  chat_ready(state, KAVRIK_BENCH_UNORDERED_PROGRAM);
}
BENCHMARK(BM_ChatReadyKavrikWithoutStartOrder)->Iterations(100)->UseRealTime();
#endif

}  // namespace

#endif
