// Cost of saving a session and of a request digest against the floor of the
// same work: the save of 1000 messages (5 MB) against base's atomic write of
// the already serialised bytes (goal: at most 2x), and the digest of 500
// messages, 10 of them with a 1 MB image, against SHA-1 over the same bytes
// (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <base/files.h>
#include <base/sha1.h>

#include "kavrik_conversation/sessions/json_file.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "scratch_dir.h"

namespace {

using kavrik::Message;

std::vector<Message> conversation(std::size_t count, std::size_t text_bytes) {
  std::vector<Message> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text(text_bytes, 'a' + static_cast<char>(i % 26));
    messages.push_back(i % 2 == 0 ? Message::user(std::move(text))
                                  : Message::assistant(std::move(text)));
  }
  return messages;
}

void BM_SaveSessionState(benchmark::State& state) {
  bench::ScratchDir dir("session-bench");
  const std::vector<Message> messages = conversation(1000, 5000);
  const base::ManualClock clock;
  kavrik::SessionSave save{"", dir / "work", "coding", std::nullopt};
  for (auto _ : state) {
    kavrik::TranscriptCursor cursor{std::string("s"), messages.size(), false};
    kavrik::save_session_state(dir / "sessions", "s", messages, save, cursor, clock);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * 5000));
}
BENCHMARK(BM_SaveSessionState)->Unit(benchmark::kMillisecond);

void BM_SaveSessionBaseline(benchmark::State& state) {
  bench::ScratchDir dir("session-bench");
  const std::string text =
      kavrik::pretty_json_text(kavrik::messages_to_json(conversation(1000, 5000)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::writeFileAtomic(dir / "s.json", text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * 5000));
}
BENCHMARK(BM_SaveSessionBaseline)->Unit(benchmark::kMillisecond);

std::vector<Message> image_conversation() {
  std::vector<Message> messages = conversation(500, 200);
  for (std::size_t i = 0; i < 10; ++i) messages[i * 50].images = {std::string(1 << 20, 'Q')};
  return messages;
}

void BM_RequestDigest(benchmark::State& state) {
  const std::vector<Message> messages = image_conversation();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::build_request_digest({}, messages));
  }
}
BENCHMARK(BM_RequestDigest)->Unit(benchmark::kMillisecond);

void BM_RequestDigestBaseline(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const Message& message : image_conversation()) {
    texts.push_back(base::dumpCompact(kavrik::message_to_json(message)));
  }
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(base::sha1(text));
  }
}
BENCHMARK(BM_RequestDigestBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
