/*
 * Decodes WAV bytes to mono float samples and writes such samples back as a 16 kHz 16-bit file.
 * decode_wav walks the chunks, checks the format and refuses over-long recordings before it
 * allocates; is_silent and resample_to_16k work on its result, and encode_wav16_mono takes the
 * resampled samples. The length check and the resampler share resampled_length, so the limit
 * applies to the very count produced later.
 */
#include "kavrik_voice/wav/wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace kavrik::voice {
namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Little-endian, so the bytes 80 3E give 0x3E80 = 16000. No bounds check here: the caller must
// know that both bytes exist, and read_u32 likewise needs four.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

bool has_mark(std::span<const std::uint8_t> bytes, std::size_t at, const char* mark) {
  return std::memcmp(bytes.data() + at, mark, 4) == 0;
}

// Little-endian stores into a buffer already sized for them.
void store_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void store_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

// The values as the file declares them, unchecked until the chunk walk is over. For an extensible
// header, format_tag is replaced by the tag inside the sub-format field.
struct WavFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
};

// Bytes per stored sample for the handled (tag, bits) pairs; 0 otherwise.
std::size_t sample_width(const WavFormat& format) {
  if (format.format_tag == kTagPcm) {
    switch (format.bits_per_sample) {
      case 8:
        return 1;
      case 16:
        return 2;
      case 24:
        return 3;
      case 32:
        return 4;
      default:
        return 0;
    }
  }
  if (format.format_tag == kTagFloat && format.bits_per_sample == 32) {
    return 4;
  }
  return 0;
}

// Expects a format for which sample_width is not 0, and that many readable bytes at `p`. Values
// are put together byte by byte, so `p` needs no alignment.
float convert_sample(const WavFormat& format, const std::uint8_t* p) {
  if (format.format_tag == kTagFloat) {
    float value = 0;
    std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  switch (format.bits_per_sample) {
    case 8:
      // 8-bit PCM is unsigned with its middle at 128: 0 gives -1, 128 gives 0 and 255 gives about
      // 0.992.
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0F / 128.0F);
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0F;
    case 24: {
      std::int32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
      // Bit 23 is the sign of a 24-bit sample. Subtracting 2^24 extends it: FF FF FF reads as
      // 16777215 and becomes -1.
      if ((value & 0x800000) != 0) {
        value -= 0x1000000;
      }
      return static_cast<float>(value) / 8388608.0F;
    }
    default: {
      std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<std::int32_t>(bits)) / 2147483648.0F;
    }
  }
}

}  // namespace

tl::expected<DecodedWav, std::string> decode_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !has_mark(bytes, 0, "RIFF") || !has_mark(bytes, 8, "WAVE")) {
    return tl::unexpected<std::string>("not_a_wav");
  }
  if (bytes.size() < 20) {
    return tl::unexpected<std::string>("no_fmt_chunk");
  }
  std::optional<WavFormat> format;
  std::optional<std::span<const std::uint8_t>> data;
  // Positions are 64-bit so that a declared size near 2^32 ends the walk
  // instead of wrapping back into the file.
  const std::uint64_t length = bytes.size();
  std::uint64_t position = 12;
  // Goes on only while a full eight-byte chunk header fits. Chunks with other marks are stepped
  // over.
  while (position + 8 <= length) {
    const std::uint32_t size = read_u32(bytes, position + 4);
    const std::uint64_t body_start = position + 8;
    // A chunk that declares more bytes than the file holds is cut at the file's end, so a
    // truncated recording still gives the samples that are there.
    const std::uint64_t body_end = std::min<std::uint64_t>(body_start + size, length);
    const auto body = bytes.subspan(body_start, body_end - body_start);
    if (has_mark(bytes, position, "data")) {
      // Only remembered here, as the format may follow the data. If a chunk kind occurs twice, the
      // last one counts.
      data = body;
    } else if (has_mark(bytes, position, "fmt ")) {
      if (body.size() < 16) {
        return tl::unexpected<std::string>("bad_fmt");
      }
      WavFormat read;
      read.format_tag = read_u16(body, 0);
      read.channels = read_u16(body, 2);
      read.sample_rate = read_u32(body, 4);
      read.bits_per_sample = read_u16(body, 14);
      // An extensible header keeps the real tag in the first two bytes of its sub-format field, at
      // offset 24, hence the 26 bytes needed. A shorter one keeps 0xFFFE and ends as an
      // unsupported format.
      if (read.format_tag == kTagExtensible && body.size() >= 26) {
        read.format_tag = read_u16(body, 24);
      }
      format = read;
    }
    // Chunks are padded to an even length, and the pad byte is not part of the declared size: size
    // 5 moves on by 6.
    position = body_start + size + (size & 1U);
  }
  if (!format) {
    return tl::unexpected<std::string>("no_fmt_chunk");
  }
  if (!data) {
    return tl::unexpected<std::string>("no_data_chunk");
  }
  // Must come before the divisions below, which use the channel count and the rate.
  if (format->channels == 0 || format->sample_rate < kMinSampleRate ||
      format->sample_rate > kMaxSampleRate) {
    return tl::unexpected<std::string>("bad_fmt");
  }
  const std::size_t width = sample_width(*format);
  if (width == 0) {
    return tl::unexpected<std::string>(
        fmt::format("unsupported_format({},{}bit)", format->format_tag, format->bits_per_sample));
  }
  // Both divisions drop an incomplete tail: 10 bytes of 16-bit stereo are 5 values and so 2
  // frames.
  const std::size_t count = data->size() / width;
  const std::size_t frames = count / format->channels;
  // At 48 kHz, 30 minutes are 86,400,000 frames, which resample to 28,800,000. That is exactly the
  // limit and still passes.
  if (resampled_length(frames, format->sample_rate) > kMaxResampledSamples) {
    return tl::unexpected<std::string>("too_long");
  }

  DecodedWav decoded;
  decoded.sample_rate = format->sample_rate;
  const std::uint8_t* p = data->data();
  if (format->channels == 1) {
    decoded.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      decoded.samples[i] = convert_sample(*format, p + i * width);
    }
  } else {
    // Mixed frame by frame so that no interleaved copy is held.
    const std::size_t channels = format->channels;
    decoded.samples.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      float sum = 0.0F;
      for (std::size_t c = 0; c < channels; ++c) {
        sum += convert_sample(*format, p + (frame * channels + c) * width);
      }
      decoded.samples[frame] = sum / static_cast<float>(channels);
    }
  }
  // Needed for float input, as scaled PCM already lies in range. It works on the mixed value, so
  // stereo 1.5 and -0.5 give 0.5 unchanged. A NaN fails both comparisons and stays.
  for (float& sample : decoded.samples) {
    if (sample < -1.0F) {
      sample = -1.0F;
    } else if (sample > 1.0F) {
      sample = 1.0F;
    }
  }
  return decoded;
}

// The same sum and division as the mixing loop in decode_wav, so a change to one belongs in the
// other too. Zero channels give an empty result instead of a division by zero.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::size_t channels) {
  std::vector<float> mono;
  if (channels == 0) {
    return mono;
  }
  const std::size_t frames = interleaved.size() / channels;
  mono.reserve(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) {
      sum += interleaved[frame * channels + c];
    }
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

bool is_silent(std::span<const float> samples) {
  if (samples.empty()) {
    return true;
  }
  float sum = 0.0F;
  for (float sample : samples) {
    sum += sample * sample;
  }
  // A steady amplitude of 0.001 gives the level 0.001 and counts as silent, while 0.01 does not.
  const float level = std::sqrt(sum / static_cast<float>(samples.size()));
  return level < 0.002F;
}

float wav_duration(const DecodedWav& wav) {
  if (wav.sample_rate == 0) {
    return 0.0F;
  }
  return static_cast<float>(wav.samples.size()) / static_cast<float>(wav.sample_rate);
}

// Rounds down: 10 samples at 48 kHz have ratio 3 and give 3, and 10 at 8 kHz have ratio 0.5 and
// give 20. The rate must not be 0; decode_wav checks its range first and resample_to_16k returns
// early.
std::uint64_t resampled_length(std::uint64_t count, std::uint32_t rate) {
  if (rate == kTargetRate) {
    return count;
  }
  const double ratio = static_cast<double>(rate) / 16000.0;
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(count) / ratio));
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
  if (rate == kTargetRate) {
    return {samples.begin(), samples.end()};
  }
  std::vector<float> out;
  const std::size_t n = samples.size();
  if (n == 0 || rate == 0) {
    return out;
  }
  const double ratio = static_cast<double>(rate) / 16000.0;
  const std::uint64_t m = resampled_length(n, rate);
  out.resize(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Computed afresh from `i` rather than added up, so rounding errors do not build up over a
    // long recording. At 8 kHz, i = 3 gives 1.5, halfway between samples 1 and 2.
    const double pos = ratio * static_cast<double>(i);
    const double whole = std::floor(pos);
    const auto k = static_cast<std::size_t>(whole);
    const float a = samples[std::min(k, n - 1)];
    // When upsampling, the last positions lie past the final sample. With 10 samples at 8 kHz, i =
    // 19 gives 9.5, and both neighbours become sample 9.
    const float b = samples[std::min(k + 1, n - 1)];
    const auto f = static_cast<float>(pos - whole);
    out[i] = a + (b - a) * f;
  }
  return out;
}

std::vector<std::uint8_t> encode_wav16_mono(std::span<const float> samples) {
  // The header's size fields have 32 bits. A recording within decode_wav's limit needs at most
  // 57,600,000 bytes once resampled.
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  // The header goes into a fixed block first: g++ 12 cannot see that the
  // vector holds 44 bytes and reports stores into it as overflowing.
  std::array<std::uint8_t, 44> header{};
  std::uint8_t* p = header.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own first eight bytes: the other 36 header bytes plus the data,
  // so 100 samples give 236.
  store_u32(p + 4, 36 + data_size);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  store_u32(p + 16, 16);
  store_u16(p + 20, 1);
  store_u16(p + 22, 1);
  store_u32(p + 24, kTargetRate);
  store_u32(p + 28, kTargetRate * 2);
  store_u16(p + 32, 2);
  store_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  store_u32(p + 40, data_size);
  std::vector<std::uint8_t> out(header.size() + samples.size() * 2);
  std::memcpy(out.data(), header.data(), header.size());
  p = out.data() + header.size();
  for (float sample : samples) {
    std::int32_t value = 0;
    // Tested first because clamping does not remove a NaN and lround has no defined result for
    // one.
    if (!std::isnan(sample)) {
      const float clamped = std::clamp(sample, -1.0F, 1.0F);
      // 0.5 becomes 16383.5 and rounds to 16384; -1 becomes -32767, so both signs share one scale.
      value = static_cast<std::int32_t>(std::lround(clamped * 32767.0F));
      value = std::clamp(value, -32768, 32767);
    }
    store_u16(p, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
    p += 2;
  }
  return out;
}

}  // namespace kavrik::voice
