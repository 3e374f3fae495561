// The Ollama chat reader against the bare HTTP stream: a recorded /api/chat
// reply (2 MB, and 10 times that) served by the loopback server in chunks
// of random sizes (1-4096 bytes), read through OllamaBackend::chat and,
// as the baseline, through HttpClient::send_streamed into a handler that
// discards it. Goal: ratio at most 1.3, and cost linear in the input.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/ollama/ollama_backend.h"
#include "support/fake_model_server.h"

namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;

// About `megabytes` MB of reply lines, cut into chunks of 1 to 4096 bytes.
std::vector<std::string> recorded_reply(std::size_t megabytes) {
  std::string body;
  const std::string line =
      R"({"model":"qwen3:8b","created_at":"2026-12-17T03:00:00.000000Z","message":)"
      R"({"role":"assistant","content":"a few words of text "},"done":false})"
      "\n";
  while (body.size() < megabytes * 1024 * 1024) {
    body += line;
  }
  body += R"({"model":"qwen3:8b","message":{"role":"assistant","content":""},"done":true,)"
          R"("done_reason":"stop","prompt_eval_count":12,"eval_count":99999})"
          "\n";
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> size(1, 4096);
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t length = std::min(size(random), body.size() - at);
    chunks.push_back(body.substr(at, length));
    at += length;
  }
  return chunks;
}

FakeReply stream_reply(std::size_t megabytes) {
  FakeReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = recorded_reply(megabytes);
  return reply;
}

void BM_HttpStreamDiscarded(benchmark::State& state) {
  FakeModelServer server;
  server.on("POST", "/api/chat", stream_reply(static_cast<std::size_t>(state.range(0))));
  const kavrik::HttpClient client;
  kavrik::HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/api/chat";
  request.body = "{}";
  std::size_t bytes = 0;
  kavrik::HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    bytes += chunk.size();
    return true;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.send_streamed(request, handlers));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HttpStreamDiscarded)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_OllamaChatStream(benchmark::State& state) {
  FakeModelServer server;
  server.on("POST", "/api/chat", stream_reply(static_cast<std::size_t>(state.range(0))));
  kavrik::OllamaBackendSettings settings;
  settings.base_url = server.base_url();
  kavrik::OllamaBackend backend(std::move(settings));
  const std::vector<kavrik::Message> messages = {kavrik::Message::user("hi")};
  std::size_t deltas = 0;
  const kavrik::OnDelta on_delta = [&](const kavrik::StreamDelta&) { ++deltas; };
  for (auto _ : state) {
    auto reply = backend.chat("qwen3:8b", messages, {}, on_delta);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.counters["deltas"] = static_cast<double>(deltas);
}
BENCHMARK(BM_OllamaChatStream)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

// The reader alone, fed the same chunks without a server: what the line
// handling itself costs.
void BM_OllamaStreamReaderOnly(benchmark::State& state) {
  const std::vector<std::string> chunks = recorded_reply(static_cast<std::size_t>(state.range(0)));
  std::size_t deltas = 0;
  const kavrik::OnDelta on_delta = [&](const kavrik::StreamDelta&) { ++deltas; };
  for (auto _ : state) {
    kavrik::OllamaStreamReader reader(nullptr, on_delta);
    for (const std::string& chunk : chunks) {
      if (!reader.on_chunk(chunk)) break;
    }
    reader.on_end();
    benchmark::DoNotOptimize(reader.finish());
  }
}
BENCHMARK(BM_OllamaStreamReaderOnly)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
