// Voice input's audio path on a 32 MiB 48 kHz 16-bit stereo WAV file:
// decode_wav, resample_to_16k and encode_wav16_mono in a row, against
// copying the same samples (converted to float) into a float vector in the
// same run; the "ratio" counter is the quotient. Goal: at most 4x.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavrik_voice/wav/wav.h"

namespace {

// Builds a WAV file in memory once, then times two stretches back to back in every iteration: a
// plain conversion of its samples to float, and the voice path over the same buffer. Both
// durations are summed over the iterations, and the ratio is taken from the sums.
constexpr std::size_t kVoiceFileBytes = 32U * 1024U * 1024U;

std::vector<std::uint8_t> stereo_48k_file() {
  const std::size_t data_bytes = kVoiceFileBytes - 44;
  std::vector<std::uint8_t> file(kVoiceFileBytes);
  // Stores the value low byte first, as WAV requires: 48000 (0xBB80) becomes 80 BB 00 00.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) file[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    file[at] = static_cast<std::uint8_t>(v & 0xFF);
    file[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::memcpy(file.data(), "RIFF", 4);
  // The RIFF size leaves out the 8 bytes of the tag and of this field.
  put32(4, static_cast<std::uint32_t>(kVoiceFileBytes - 8));
  std::memcpy(file.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, 48000);
  // Bytes per second: 48000 frames of 4 bytes, two channels of 2 bytes each.
  put32(28, 48000 * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(file.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(data_bytes));
  for (std::size_t i = 0; i < data_bytes / 2; ++i) {
    // The amplitude of 12000 stays inside the 16-bit range. Left and right alternate, so they take
    // successive points of one sine.
    const auto s = static_cast<std::int16_t>(12000.0 * std::sin(static_cast<double>(i) * 0.01));
    put16(44 + 2 * i, static_cast<std::uint16_t>(s));
  }
  return file;
}

void BM_VoiceWavPath(benchmark::State& state) {
  const auto file = stereo_48k_file();
  double bare_seconds = 0;
  double path_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Allocating the vector is part of the baseline's time.
    std::vector<float> copied((file.size() - 44) / 2);
    for (std::size_t i = 0; i < copied.size(); ++i) {
      std::int16_t s = 0;
      std::memcpy(&s, file.data() + 44 + 2 * i, 2);
      // Scales to [-1, 1): -32768 becomes -1.0 and 12000 about 0.366.
      copied[i] = static_cast<float>(s) / 32768.0F;
    }
    benchmark::DoNotOptimize(copied.data());
    // Ends the baseline and starts the voice path, with no gap between them.
    const auto middle = std::chrono::steady_clock::now();
    auto decoded = kavrik::voice::decode_wav(file);
    const auto resampled = kavrik::voice::resample_to_16k(decoded->samples, decoded->sample_rate);
    const auto encoded = kavrik::voice::encode_wav16_mono(resampled);
    benchmark::DoNotOptimize(encoded.data());
    const auto stop = std::chrono::steady_clock::now();
    bare_seconds += std::chrono::duration<double>(middle - start).count();
    path_seconds += std::chrono::duration<double>(stop - middle).count();
  }
  state.counters["ratio"] = path_seconds / bare_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kVoiceFileBytes));
}
BENCHMARK(BM_VoiceWavPath)->Unit(benchmark::kMillisecond);

}  // namespace
