#pragma once
// RIFF/WAVE decoding to mono float samples, the silence test, linear
// resampling to 16 kHz and 16-bit mono re-encoding. Pure functions on
// buffers: no files, no threads, no shared state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace kavrik::voice {

// The rate every re-encoded recording has.
inline constexpr std::uint32_t kTargetRate = 16000;

// Declared rates outside this range are refused as "bad_fmt".
inline constexpr std::uint32_t kMinSampleRate = 1000;
inline constexpr std::uint32_t kMaxSampleRate = 768000;

// The longest recording taken, in samples at 16 kHz (30 minutes).
inline constexpr std::uint64_t kMaxResampledSamples = std::uint64_t{kTargetRate} * 60 * 30;

struct DecodedWav {
  // Mono, clamped to [-1, 1]; a NaN from float input passes through.
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// The samples and rate of a whole WAV file, or a short reason text:
// "not_a_wav", "no_fmt_chunk", "no_data_chunk", "bad_fmt",
// "unsupported_format(<tag>,<bits>bit)", or "too_long" for a recording
// longer than 30 minutes once resampled (checked before any allocation).
[[nodiscard]] tl::expected<DecodedWav, std::string> decode_wav(std::span<const std::uint8_t> bytes);

// One sample per complete frame of `channels` (at least 2) interleaved values:
// their single-precision sum, in order, divided by the channel count.
[[nodiscard]] std::vector<float> mix_to_mono(std::span<const float> interleaved,
                                             std::size_t channels);

// True for no samples or a root-mean-square level below 0.002; a NaN level
// is not silent.
[[nodiscard]] bool is_silent(std::span<const float> samples);

// Seconds of a decoded recording.
[[nodiscard]] float wav_duration(const DecodedWav& wav);

// The number of samples resample_to_16k gives for `count` samples at `rate`.
[[nodiscard]] std::uint64_t resampled_length(std::uint64_t count, std::uint32_t rate);

// Linear interpolation to 16 kHz (no low-pass), the last sample repeated past
// the end; `rate` is at least 1.
[[nodiscard]] std::vector<float> resample_to_16k(std::span<const float> samples,
                                                 std::uint32_t rate);

// A 16 kHz 16-bit mono PCM WAV file of the samples: clamped, scaled by 32767
// and rounded half away from zero (never -32768), NaN written as 0.
[[nodiscard]] std::vector<std::uint8_t> encode_wav16_mono(std::span<const float> samples);

}  // namespace kavrik::voice
