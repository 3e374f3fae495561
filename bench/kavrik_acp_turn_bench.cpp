// What the ACP side adds to a running turn: 50,000 small events (answer
// text pieces) sent by a turn thread, drained on the connection's loop and
// written as session/update lines to a pipe, against writing the same
// serialised lines to a pipe alone, one write each (goal: at most 1.5).
// Pieces that are queued together go out in one write, so the relay is
// also set against the same bytes written to the pipe in blocks of 64 KiB.
// The turn thread's own time for its sends is reported too: it never waits
// on the client.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <base/clock.h>
#include <base/run_loop.h>

#include "kavrik_coding/prompt_turn.h"
#include "kavrik_coding/stdio_transport.h"
#include "paired_timing.h"

namespace {

constexpr int kEvents = 50'000;
constexpr std::string_view kPiece = "word ";

// A pipe whose far end a thread reads to the end.
struct DrainedPipe {
  DrainedPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd = fds[0];
    write_fd = fds[1];
    reader = std::thread([fd = read_fd] {
      char buffer[1 << 16];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(write_fd);
    reader.join();
    ::close(read_fd);
  }
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;

  int read_fd = -1;
  int write_fd = -1;
  std::thread reader;
};

std::string update_line() {
  base::Json content = {{"type", "text"}, {"text", std::string(kPiece)}};
  base::Json update = {{"sessionUpdate", "agent_message_chunk"}, {"content", content}};
  base::Json message = {{"jsonrpc", "2.0"},
                        {"method", "session/update"},
                        {"params", {{"sessionId", "s"}, {"update", update}}}};
  return base::dumpCompact(message) + "\n";
}

void write_lines_alone(const std::string& line) {
  DrainedPipe pipe;
  const auto writer = kavrik::coding::fd_line_writer(pipe.write_fd);
  for (int i = 0; i < kEvents; ++i) {
    if (!writer(line)) std::abort();
  }
}

void write_lines_in_blocks(const std::string& line) {
  DrainedPipe pipe;
  const auto writer = kavrik::coding::fd_line_writer(pipe.write_fd);
  std::string block;
  for (int i = 0; i < kEvents; ++i) {
    block += line;
    if (block.size() < (std::size_t{64} << 10) && i + 1 < kEvents) continue;
    if (!writer(block)) std::abort();
    block.clear();
  }
}

// One prompt whose turn thread sends the events; returns the turn thread's
// time spent sending, in seconds.
double relay_turn() {
  using namespace kavrik::coding;
  DrainedPipe pipe;
  base::SystemClock clock;
  base::RunLoop loop(clock);
  auto wake = *LoopWake::attach(loop);
  auto poster = std::make_shared<LoopPoster>(loop);
  JsonRpcConnection connection(fd_line_writer(pipe.write_fd));
  bool answered = false;
  std::atomic<double> sending{0};
  std::thread turn;
  connection.on_request("session/prompt", [&](const base::Json&, Responder& responder) {
    auto turn_wake = std::make_shared<PromptTurnTask::Wake>(
        [poster](std::function<void()> task) { poster->post(std::move(task)); });
    auto [sender, receiver] = kavrik::TurnChannel::open([turn_wake] { (*turn_wake)(); });
    turn = std::thread([sender = std::move(sender), &sending]() mutable {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kEvents; ++i) {
        (void)sender.send(kavrik::TurnEvent{kavrik::TurnEvent::Text{std::string(kPiece)}});
      }
      (void)sender.send(kavrik::TurnDone{std::vector<kavrik::Message>{}});
      sending = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      sender.reset();
    });
    PromptTurnSetup setup;
    setup.state.session_id = "s";
    setup.connection = &connection;
    setup.clock = std::make_shared<base::SystemClock>();
    setup.stop = std::make_shared<std::atomic<bool>>(false);
    setup.hand_back = [&answered](std::optional<std::vector<kavrik::Message>>) { answered = true; };
    PromptTurnTask::start(std::move(setup), std::move(receiver), turn_wake, std::move(responder));
  });
  connection.receive_line(R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{}})");
  run_loop_until(loop, *wake, [&] { return answered; });
  turn.join();
  poster->detach();
  return sending;
}

void BM_AcpTurnEventsAgainstPipe(benchmark::State& state) {
  const std::string line = update_line();
  std::vector<double> sending;
  bench::pairedRatio(
      state, [&] { write_lines_alone(line); }, [&] { sending.push_back(relay_turn()); });
  state.counters["turn_thread_ms"] = bench::medianOf(sending) * 1e3;
}
BENCHMARK(BM_AcpTurnEventsAgainstPipe)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AcpTurnEventsAgainstBlockWrites(benchmark::State& state) {
  const std::string line = update_line();
  bench::pairedRatio(
      state, [&] { write_lines_in_blocks(line); }, [&] { (void)relay_turn(); });
}
BENCHMARK(BM_AcpTurnEventsAgainstBlockWrites)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
