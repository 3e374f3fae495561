// How long `kavrik chat` takes until its first "you> " prompt reaches a
// pipe, with no MCP servers and the tests' loopback model server standing in
// for Ollama, next to an empty C++ program built with the same flags. The
// chat is ended by closing its standard input; wait4 gives the peak
// resident set of the whole process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_model_server.h"

#if defined(KAVRIK_BENCH_PROGRAM) && defined(KAVRIK_BENCH_EMPTY_PROGRAM)

namespace {

struct ChatReadyCost {
  double ready_us = 0;
  long peak_rss_kib = 0;
};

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

// Starts the program with the arguments; reads its standard output until
// `ready` shows (everything when empty), then closes its input and reaps it.
ChatReadyCost chat_ready_once(const std::vector<std::string>& args, const std::string& ready,
                              const std::vector<std::string>& env) {
  int out_fds[2];
  int in_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0 || ::pipe2(in_fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& assignment : env) envp.push_back(const_cast<char*>(assignment.c_str()));
  envp.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in_fds[0], STDIN_FILENO);
    ::dup2(out_fds[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(in_fds[0]);
  std::string seen;
  char buffer[4096];
  double ready_us = 0;
  while (true) {
    const ssize_t got = ::read(out_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (!ready.empty() && seen.find(ready) != std::string::npos) break;
  }
  ready_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  ::close(in_fds[1]);
  while (::read(out_fds[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return {ready_us, usage.ru_maxrss};
}

void report_chat_ready(benchmark::State& state, const std::vector<std::string>& args,
                       const std::string& ready, const std::vector<std::string>& env) {
  std::vector<double> times;
  long peak = 0;
  for (auto _ : state) {
    const ChatReadyCost cost = chat_ready_once(args, ready, env);
    times.push_back(cost.ready_us);
    peak = std::max(peak, cost.peak_rss_kib);
  }
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void BM_ChatReadyEmptyProgram(benchmark::State& state) {
  report_chat_ready(state, {KAVRIK_BENCH_EMPTY_PROGRAM}, "", {});
}

void BM_ChatReadyKavrik(benchmark::State& state) {
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags",
            kavrik::testing::FakeReply::json(R"({"models":[{"name":"qwen3:8b","size":1}]})"));
  server.on("GET", "/api/version", kavrik::testing::FakeReply::json(R"({"version":"0.9.0"})"));
  const ChatFolders folders;
  const std::vector<std::string> env = {"HOME=" + (folders.root / "home").string(),
                                        "KAVRIK_HOME=" + (folders.root / "home/.kavrik").string(),
                                        "OLLAMA_HOST=" + server.base_url(), "PATH=/usr/bin:/bin",
                                        "NO_COLOR=1"};
  report_chat_ready(state,
                    {KAVRIK_BENCH_PROGRAM, "--no-start-engine", "chat", "qwen3:8b",
                     (folders.root / "work").string()},
                    "you> ", env);
}

BENCHMARK(BM_ChatReadyEmptyProgram)->Iterations(100)->UseRealTime();
BENCHMARK(BM_ChatReadyKavrik)->Iterations(100)->UseRealTime();

}  // namespace

#endif
