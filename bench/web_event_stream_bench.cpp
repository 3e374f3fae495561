// The web API's event stream against a bare cpp-httplib server in the same
// run: the latency from emit_web_event to the moment a loopback client has
// read the whole "data:" line, with 1 and 5 clients on the stream. The bare
// server hands the same bytes to its chunked streams through a mutex, a
// condition variable and a string per stream, and nothing else. The two are
// measured in turns, one event each, so both see the same machine load.
// Counters: p50 of each (microseconds) and their ratio. Goal: ratio at most
// 1.5.

#include <httplib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_general/api/api_server.h"
#include "kavrik_general/events/web_event_hub.h"
#include "stream_client.h"

namespace {

using bench::StreamClient;
using Clock = std::chrono::steady_clock;

// The baseline: chunked streams fed through a queue per stream.
class BareServer {
 public:
  BareServer() {
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& response) {
      auto queue = std::make_shared<Queue>();
      {
        const std::lock_guard lock(mutex_);
        queues_.push_back(queue);
      }
      opened_.notify_all();
      response.set_chunked_content_provider(
          "text/event-stream", [this, queue](std::size_t, httplib::DataSink& sink) {
            std::string bytes;
            {
              std::unique_lock lock(mutex_);
              arrived_.wait(lock, [&] { return !queue->bytes.empty() || stopping_; });
              if (stopping_) return false;
              bytes.swap(queue->bytes);
            }
            return sink.write(bytes.data(), bytes.size());
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  ~BareServer() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    arrived_.notify_all();
    server_.stop();
    thread_.join();
  }

  // Writes the bytes to every open stream.
  void post(std::string_view bytes) {
    {
      const std::lock_guard lock(mutex_);
      for (auto& queue : queues_) queue->bytes += bytes;
    }
    arrived_.notify_all();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

  // Waits until `count` streams are open.
  void wait_for_streams(std::size_t count) {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return queues_.size() >= count; });
  }

 private:
  struct Queue {
    std::string bytes;
  };
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable opened_;
  std::vector<std::shared_ptr<Queue>> queues_;
  bool stopping_ = false;
};

double percentile50(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Microseconds from `start` until every client has read the marker; one
// figure per client.
void read_all(std::vector<std::unique_ptr<StreamClient>>& clients, std::string_view marker,
              Clock::time_point start, std::vector<double>& into) {
  for (auto& client : clients) {
    client->read_until(marker);
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

void BM_WebEventStreamVsBareHttplib(benchmark::State& state) {
  const auto readers = static_cast<std::size_t>(state.range(0));
  auto api_state = std::make_shared<kavrik::general::ApiState>(
      "/nonexistent-kavrik-home", "/nonexistent-work", kavrik::fixed_env({}));
  auto bound = kavrik::general::ApiServer::bind(api_state, 0, KAVRIK_BENCH_HTTP_MODULE);
  if (!bound) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  auto& server = *bound;
  server->start();
  BareServer bare;
  std::vector<std::unique_ptr<StreamClient>> ours;
  std::vector<std::unique_ptr<StreamClient>> theirs;
  for (std::size_t i = 0; i < readers; ++i) {
    ours.push_back(std::make_unique<StreamClient>(server->port(), "/api/events"));
    ours.back()->read_until("retry: 3000\n\n");
    theirs.push_back(std::make_unique<StreamClient>(bare.port(), "/stream"));
  }
  bare.wait_for_streams(readers);
  bare.post("warm\n\n");
  for (auto& client : theirs) client->read_until("warm\n\n");

  const std::string text = "a streamed piece of the model's answer";
  std::vector<double> ours_us;
  std::vector<double> bare_us;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string id = std::to_string(api_state->events->last_id() + 1);
    const std::string marker = "\"id\":" + id + ",\"type\":\"tok\",\"data\":\"" + text + "\"}\n\n";
    auto start = Clock::now();
    kavrik::general::emit_web_event(*api_state->events, "tok", text);
    read_all(ours, marker, start, ours_us);
    const std::string bytes = "data: {\"id\":" + id + ",\"type\":\"tok\",\"data\":\"" + text +
                              "\",\"n\":" + std::to_string(n) + "}\n\n";
    const std::string bare_marker = ",\"n\":" + std::to_string(n) + "}\n\n";
    start = Clock::now();
    bare.post(bytes);
    read_all(theirs, bare_marker, start, bare_us);
  }
  const double ours_p50 = percentile50(ours_us);
  const double bare_p50 = percentile50(bare_us);
  state.counters["p50_us"] = ours_p50;
  state.counters["bare_p50_us"] = bare_p50;
  state.counters["ratio"] = bare_p50 > 0 ? ours_p50 / bare_p50 : 0.0;
  server->stop();
}
BENCHMARK(BM_WebEventStreamVsBareHttplib)
    ->Arg(1)
    ->Arg(5)
    ->ArgName("readers")
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
