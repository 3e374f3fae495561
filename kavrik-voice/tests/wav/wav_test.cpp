/*
 * Checks the WAV reader and writer together with the steps between them: mixing to mono, detecting
 * silence, measuring duration and resampling to 16 kHz. Most input is built byte by byte by small
 * helpers: riff starts a file, put_chunk appends to it in the order of the calls, and wav joins
 * the two for the plain case. This lets a test write sizes, orders and fields that an ordinary
 * writer would not produce. Expected samples are mostly compared exactly, so inputs are chosen
 * whose results a float can hold, such as 16384 / 32768 = 0.5.
 */
#include "kavrik_voice/wav/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kavrik::voice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as WAV requires: 0xFFFE is written as FE FF.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// Copies exactly four characters without the terminating zero, so the mark must be at least that
// long; "fmt " needs its trailing space.
void put_mark(Bytes& out, const char* mark) { out.insert(out.end(), mark, mark + 4); }

// A chunk with its declared size (which may differ from the body's).
void put_chunk(Bytes& out, const char* id, std::uint32_t declared, const Bytes& body) {
  // No padding byte is added after an odd body, so a caller that needs one puts it in the body and
  // leaves it out of the declared size.
  put_mark(out, id);
  put_u32(out, declared);
  out.insert(out.end(), body.begin(), body.end());
}

// The 16 bytes of a plain format chunk, in file order. The byte rate and frame size are derived
// from the other fields: 16000 Hz mono at 16 bits gives 32000 and 2.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes body;
  put_u16(body, tag);
  put_u16(body, channels);
  put_u32(body, rate);
  put_u32(body, rate * channels * bits / 8);
  put_u16(body, static_cast<std::uint16_t>(channels * bits / 8));
  put_u16(body, bits);
  return body;
}

Bytes riff() {
  Bytes out;
  put_mark(out, "RIFF");
  // The overall size stays zero throughout, and files built this way still decode, so the reader
  // does not rely on it.
  put_u32(out, 0);
  put_mark(out, "WAVE");
  return out;
}

Bytes pcm16(const std::vector<std::int16_t>& values) {
  Bytes body;
  for (std::int16_t v : values) {
    // The cast keeps the bit pattern, so -32768 is written as 00 80.
    put_u16(body, static_cast<std::uint16_t>(v));
  }
  return body;
}

Bytes wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
          const Bytes& data) {
  Bytes out = riff();
  const Bytes format = fmt_body(tag, channels, rate, bits);
  put_chunk(out, "fmt ", static_cast<std::uint32_t>(format.size()), format);
  put_chunk(out, "data", static_cast<std::uint32_t>(data.size()), data);
  return out;
}

// Turns success into "ok", so that accepted and refused files fit in one table of reasons.
std::string reason_of(const Bytes& bytes) {
  auto decoded = decode_wav(bytes);
  return decoded ? std::string("ok") : decoded.error();
}

struct ReasonCase {
  std::string name;
  Bytes bytes;
  std::string reason;
};

// Works on its own copy, so one good file can serve several cases.
Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// The fields after the plain 16 bytes are the extension size (2), the valid bits (2), the channel
// mask (4) and the sub-format tag (2), which ends at byte 26. A body cut to 24 bytes therefore has
// no sub-format tag, while one of 26 is just long enough.
Bytes extensible(std::size_t body_size, std::uint16_t sub_tag, std::uint16_t bits) {
  Bytes format = fmt_body(0xFFFE, 1, 16000, bits);
  put_u16(format, 22);
  put_u16(format, bits);
  put_u32(format, 0);
  put_u16(format, sub_tag);
  while (format.size() < 40) {
    format.push_back(0);
  }
  format.resize(body_size);
  Bytes out = riff();
  put_chunk(out, "fmt ", static_cast<std::uint32_t>(format.size()), format);
  // Four zero bytes make two 16-bit samples or one 32-bit sample, so the same data suits both
  // formats used.
  put_chunk(out, "data", 4, Bytes(4, 0));
  return out;
}

Bytes fmt_only(std::uint16_t channels) {
  Bytes out = riff();
  const Bytes format = fmt_body(1, channels, 16000, 16);
  put_chunk(out, "fmt ", 16, format);
  return out;
}

Bytes short_fmt() {
  Bytes out = riff();
  Bytes format = fmt_body(1, 1, 16000, 16);
  // Cuts off the two bytes that hold the bit depth, and the declared size agrees with the cut.
  format.resize(14);
  put_chunk(out, "fmt ", 14, format);
  put_chunk(out, "data", 2, Bytes(2, 0));
  return out;
}

Bytes fmt_cut_by_end_of_file() {
  Bytes out = riff();
  // The data chunk goes first because the cut format chunk has to be the last thing in the file.
  put_chunk(out, "data", 2, Bytes(2, 0));
  Bytes format = fmt_body(1, 1, 16000, 16);
  // Ten bytes are present while the chunk declares 16, so the reader must judge by what is there
  // and not by the declared size.
  format.resize(10);
  put_chunk(out, "fmt ", 16, format);
  return out;
}

TEST(DecodeWavTest, ReasonsInTheirOrder) {
  const Bytes good = wav(1, 1, 16000, 16, pcm16({1, 2}));
  // Where a file has two faults, the row fixes which one is reported: no data chunk comes before
  // zero channels. Nineteen bytes leave seven after the opening twelve, one short of a chunk
  // header, so no chunk is seen. Rates are accepted from 1000 to 768000 with both ends included. A
  // refused extensible file reports its outer tag, 0xFFFE, as 65534.
  const std::vector<ReasonCase> cases = {
      {"eleven bytes", truncated(riff(), 11), "not_a_wav"},
      {"no RIFF mark", with_byte(good, 0, 'X'), "not_a_wav"},
      {"no WAVE mark", with_byte(good, 8, 'X'), "not_a_wav"},
      {"an MP3 start", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not_a_wav"},
      {"exactly twelve bytes", riff(), "no_fmt_chunk"},
      {"nineteen bytes", truncated(good, 19), "no_fmt_chunk"},
      {"data but no fmt",
       [] {
         Bytes out = riff();
         put_chunk(out, "data", 2, Bytes(2, 0));
         return out;
       }(),
       "no_fmt_chunk"},
      {"fmt body under 16 bytes", short_fmt(), "bad_fmt"},
      {"fmt body cut by the end of file", fmt_cut_by_end_of_file(), "bad_fmt"},
      {"no data chunk", fmt_only(1), "no_data_chunk"},
      {"no data chunk and zero channels", fmt_only(0), "no_data_chunk"},
      {"zero channels", wav(1, 0, 16000, 16, pcm16({1})), "bad_fmt"},
      {"zero rate", wav(1, 1, 0, 16, pcm16({1})), "bad_fmt"},
      {"rate 999", wav(1, 1, 999, 16, pcm16({1})), "bad_fmt"},
      {"rate 768001", wav(1, 1, 768001, 16, pcm16({1})), "bad_fmt"},
      {"rate 1000", wav(1, 1, 1000, 16, pcm16({1})), "ok"},
      {"rate 768000", wav(1, 1, 768000, 16, pcm16({1})), "ok"},
      {"12-bit PCM", wav(1, 1, 16000, 12, pcm16({1})), "unsupported_format(1,12bit)"},
      {"64-bit float", wav(3, 1, 16000, 64, Bytes(8, 0)), "unsupported_format(3,64bit)"},
      {"16-bit float", wav(3, 1, 16000, 16, pcm16({1})), "unsupported_format(3,16bit)"},
      {"A-law", wav(6, 1, 8000, 8, Bytes(4, 0)), "unsupported_format(6,8bit)"},
      {"extensible body of 24 bytes", extensible(24, 1, 16), "unsupported_format(65534,16bit)"},
      {"extensible PCM", extensible(40, 1, 16), "ok"},
      {"extensible float", extensible(40, 3, 32), "ok"},
      {"extensible body of 26 bytes", extensible(26, 1, 16), "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(c.bytes), c.reason) << c.name;
  }
}

TEST(DecodeWavTest, ChunkWalk) {
  struct WalkCase {
    std::string name;
    Bytes bytes;
    std::vector<float> samples;
  };
  const Bytes format = fmt_body(1, 1, 16000, 16);
  auto data_first = [&] {
    Bytes out = riff();
    // The format is not known yet at this point of the file, so the samples can be converted only
    // after the walk has ended.
    put_chunk(out, "data", 4, pcm16({16384, -16384}));
    put_chunk(out, "fmt ", 16, format);
    return out;
  };
  auto two_data = [&] {
    Bytes out = riff();
    // The 100 would decode to about 0.003, so it can't be mistaken for the 0.25 of the later
    // chunk.
    put_chunk(out, "data", 2, pcm16({100}));
    put_chunk(out, "fmt ", 16, format);
    put_chunk(out, "data", 2, pcm16({8192}));
    return out;
  };
  auto odd_chunk = [&] {
    Bytes out = riff();
    // Three bytes are declared and the fourth is padding. A walk that did not skip it would read
    // the next header one byte too early.
    put_chunk(out, "LIST", 3, Bytes{1, 2, 3, 0});
    put_chunk(out, "fmt ", 16, format);
    put_chunk(out, "junk", 1, Bytes{9, 0});
    put_chunk(out, "data", 2, pcm16({-32768}));
    return out;
  };
  auto trailing_bytes = [&] {
    Bytes out = wav(1, 1, 16000, 16, pcm16({16384}));
    // Seven bytes are one short of the eight that an id and a size need.
    out.insert(out.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    return out;
  };
  auto huge_size = [&] {
    // A chunk claiming nearly 4 GiB: it is cut at the end of the file and
    // the walk ends instead of wrapping round to an earlier position.
    Bytes out = riff();
    put_chunk(out, "fmt ", 16, format);
    put_chunk(out, "data", 2, pcm16({16384}));
    // The body starts at byte 54, and 54 + 0xFFFFFFF4 is 42 in 32-bit arithmetic, a place already
    // passed. The next data chunk lies inside the claimed body, so its 100 must not replace the
    // 0.5.
    put_chunk(out, "zzzz", 0xFFFFFFF4U, Bytes{});
    put_chunk(out, "data", 2, pcm16({100}));
    return out;
  };
  // In the row with an odd length, 0 and 0x40 form 16384 and the lone 7 is dropped. An empty data
  // chunk is no error here: it decodes to no samples.
  const std::vector<WalkCase> cases = {
      {"data before fmt", data_first(), {0.5F, -0.5F}},
      {"the later data wins", two_data(), {0.25F}},
      {"odd sizes are padded", odd_chunk(), {-1.0F}},
      {"a trailing partial header is ignored", trailing_bytes(), {0.5F}},
      {"a size near 2^32 ends the walk", huge_size(), {0.5F}},
      {"an odd data length drops the partial sample",
       wav(1, 1, 16000, 16, Bytes{0, 0x40, 7}),
       {0.5F}},
      {"an empty data chunk", wav(1, 1, 16000, 16, Bytes{}), {}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_wav(c.bytes);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->samples, c.samples) << c.name;
    EXPECT_EQ(decoded->sample_rate, 16000U) << c.name;
  }
}

TEST(DecodeWavTest, DataPastTheEndIsCut) {
  Bytes out = riff();
  put_chunk(out, "fmt ", 16, fmt_body(1, 1, 16000, 16));
  put_chunk(out, "data", 1000, Bytes(100, 0));
  // 12 bytes of file header, 24 of format chunk, 8 of data header and the 100 bytes that are
  // really there.
  ASSERT_EQ(out.size(), 144U);
  auto decoded = decode_wav(out);
  ASSERT_TRUE(decoded);
  // The 100 bytes present give 50 samples; the declared 1000 would have given 500.
  EXPECT_EQ(decoded->samples.size(), 50U);
}

TEST(DecodeWavTest, SampleConversions) {
  struct ConversionCase {
    std::string name;
    std::uint16_t tag;
    std::uint16_t bits;
    Bytes data;
    std::vector<float> samples;
  };
  auto floats = [](std::vector<float> values) {
    Bytes out;
    for (float v : values) {
      std::uint32_t bits = 0;
      // Copies the bits of the float, as a cast would convert its value instead.
      std::memcpy(&bits, &v, 4);
      put_u32(out, bits);
    }
    return out;
  };
  // 8-bit samples are unsigned around 128, so 192 becomes 64 / 128 = 0.5. The wider integers are
  // signed and divided by their negative limit, which is why -1 is reached exactly and 1 is not.
  // In the 24-bit row, FF FF FF has to be sign-extended to -1. Floats are cut to the range from -1
  // to 1.
  const std::vector<ConversionCase> cases = {
      {"8-bit", 1, 8, Bytes{0, 128, 255, 192}, {-1.0F, 0.0F, 0.9921875F, 0.5F}},
      {"16-bit", 1, 16, pcm16({-32768, 0, 32767, 16384}), {-1.0F, 0.0F, 32767.0F / 32768.0F, 0.5F}},
      {"24-bit",
       1,
       24,
       Bytes{0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0, 0, 0x40, 0xFF, 0xFF, 0xFF},
       {-1.0F, 8388607.0F / 8388608.0F, 0.5F, -1.0F / 8388608.0F}},
      {"32-bit", 1, 32, Bytes{0, 0, 0, 0x80, 0, 0, 0, 0x40}, {-1.0F, 0.5F}},
      {"float, clamped", 3, 32, floats({1.5F, -2.0F, 0.25F}), {1.0F, -1.0F, 0.25F}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_wav(wav(c.tag, 1, 16000, c.bits, c.data));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->samples, c.samples) << c.name;
  }
}

TEST(DecodeWavTest, FloatNanPassesThrough) {
  Bytes data;
  // The bit pattern of a quiet NaN. The clamping that cuts 1.5 to 1 must leave it as it is, and
  // is_silent then treats it as sound.
  put_u32(data, 0x7FC00000U);
  auto decoded = decode_wav(wav(3, 1, 16000, 32, data));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->samples.size(), 1U);
  EXPECT_TRUE(std::isnan(decoded->samples[0]));
}

TEST(DecodeWavTest, ExtensibleWith24BitInA32BitContainerReadsAs32BitPcm) {
  Bytes format = fmt_body(0xFFFE, 1, 16000, 32);
  put_u16(format, 22);
  // 24 valid bits inside a 32-bit sample. The reader goes by the container, so the four bytes
  // below are 0x40000000, and divided by 2^31 that is 0.5.
  put_u16(format, 24);
  put_u32(format, 0);
  put_u16(format, 1);
  format.resize(40, 0);
  Bytes out = riff();
  put_chunk(out, "fmt ", 40, format);
  put_chunk(out, "data", 4, Bytes{0, 0, 0, 0x40});
  auto decoded = decode_wav(out);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->samples, std::vector<float>{0.5F});
}

TEST(DecodeWavTest, StereoMixesToMono) {
  // Opposite values in the two channels average to zero, so loud stereo can become silent mono.
  auto zeros = decode_wav(wav(1, 2, 16000, 16, pcm16({1000, -1000, 1000, -1000})));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->samples, (std::vector<float>{0.0F, 0.0F}));
  // The frames are (0.5, 0) and (0.25, 0.25), and both average to 0.25. The fifth value has no
  // partner and is dropped.
  auto odd = decode_wav(wav(1, 2, 16000, 16, pcm16({16384, 0, 8192, 8192, 32767})));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->samples, (std::vector<float>{0.25F, 0.25F}));
}

TEST(DecodeWavTest, RecordingOverThirtyMinutesIsRefused) {
  // 30 minutes at 1000 Hz of 8-bit audio is 1.8 MB: one more sample is too
  // long, checked before the samples are converted.
  const std::size_t limit = 1000U * 60 * 30;
  // Exactly 1,800,000 samples are still accepted, so the limit itself is allowed.
  EXPECT_EQ(reason_of(wav(1, 1, 1000, 8, Bytes(limit, 128))), "ok");
  EXPECT_EQ(reason_of(wav(1, 1, 1000, 8, Bytes(limit + 1, 128))), "too_long");
}

TEST(MixToMonoTest, DropsTheIncompleteFrame) {
  const std::vector<float> interleaved = {0.5F, 0.25F, -1.0F, 1.0F, 0.75F, 0.0F, 0.125F};
  // With three channels the first frame sums to 0.5 + 0.25 - 1 = -0.25, and the seventh value is
  // left over. The same list in pairs gives three frames and again drops the last value.
  EXPECT_EQ(mix_to_mono(interleaved, 3), (std::vector<float>{-0.25F / 3.0F, 1.75F / 3.0F}));
  EXPECT_EQ(mix_to_mono(interleaved, 2), (std::vector<float>{0.375F, 0.0F, 0.375F}));
}

TEST(IsSilentTest, Levels) {
  struct SilenceCase {
    std::string name;
    std::vector<float> samples;
    bool silent;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limit lies between 0.001 and 0.003. No samples at all count as silence, but a single NaN
  // makes the recording count as sound.
  const std::vector<SilenceCase> cases = {
      {"empty", {}, true},
      {"zeros", {0.0F, 0.0F, 0.0F}, true},
      {"level 0.001", {0.001F, -0.001F}, true},
      {"level 0.003", {0.003F, -0.003F}, false},
      {"full scale", {1.0F}, false},
      {"NaN", {0.0F, nan}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_silent(c.samples), c.silent) << c.name;
  }
  // The byte 128 is the middle of the unsigned 8-bit range and must decode to exactly zero, or a
  // quiet 8-bit file would carry a constant offset.
  auto eight_bit_silence = decode_wav(wav(1, 1, 8000, 8, Bytes(64, 128)));
  ASSERT_TRUE(eight_bit_silence);
  EXPECT_EQ(eight_bit_silence->samples, std::vector<float>(64, 0.0F));
  EXPECT_TRUE(is_silent(eight_bit_silence->samples));
}

TEST(WavDurationTest, SamplesOverRate) {
  // A stereo frame of 16-bit samples takes 4 bytes, so this is three seconds of 48000 frames.
  // Counting both channels would give 6.
  auto decoded = decode_wav(wav(1, 2, 48000, 16, Bytes(48000 * 4 * 3, 0)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(wav_duration(*decoded), 3.0F);
}

// Neighbouring values differ, so a resampler that reads one position too far is noticed. The
// values repeat after 1000 samples.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(i % 1000) / 1000.0F;
  }
  return out;
}

TEST(ResampleTest, Rates) {
  const auto x = ramp(48000);
  const auto down = resample_to_16k(x, 48000);
  ASSERT_EQ(down.size(), 16000U);
  for (std::size_t i = 0; i < down.size(); ++i) {
    // At a ratio of exactly three, output i falls on input 3i and is copied without averaging, so
    // exact comparison is possible.
    ASSERT_EQ(down[i], x[3 * i]) << i;
  }

  const std::vector<float> small = {0.0F, 1.0F, -0.5F, 0.25F};
  const auto up = resample_to_16k(small, 8000);
  ASSERT_EQ(up.size(), 8U);
  for (std::size_t k = 0; k < small.size(); ++k) {
    // Doubling the rate puts even outputs on the input samples and odd ones halfway between:
    // between 0 and 1 comes 0.5.
    EXPECT_EQ(up[2 * k], small[k]) << k;
    if (k + 1 < small.size()) {
      EXPECT_EQ(up[2 * k + 1], small[k] + (small[k + 1] - small[k]) * 0.5F) << k;
    }
  }
  // Output 7 would lie at input position 3.5, past the last sample, so the last value is repeated.
  EXPECT_EQ(up.back(), small.back());

  EXPECT_EQ(resample_to_16k(ramp(44100), 44100).size(), 16000U);
  EXPECT_EQ(resample_to_16k(small, 16000), small);
  EXPECT_TRUE(resample_to_16k({}, 8000).empty());
  EXPECT_EQ(resampled_length(44100, 44100), 16000U);
  // 2^40 * 16000 / 1000 is 2^44. The product needs 64-bit arithmetic, which a recording of
  // ordinary length would not reveal.
  EXPECT_EQ(resampled_length(std::uint64_t{1} << 40, 1000), std::uint64_t{1} << 44);
}

std::int16_t sample_at(const Bytes& file, std::size_t index) {
  // Skips the 44-byte header and joins two bytes, low one first. The cast back to 16 bits restores
  // the sign.
  return static_cast<std::int16_t>(file[44 + 2 * index] | (file[45 + 2 * index] << 8));
}

std::uint32_t u32_at(const Bytes& file, std::size_t at) {
  // Each byte is widened to unsigned before the shift; otherwise it would be a signed int, and a
  // high byte moved up by 24 could reach the sign bit.
  return static_cast<std::uint32_t>(file[at]) | (static_cast<std::uint32_t>(file[at + 1]) << 8) |
         (static_cast<std::uint32_t>(file[at + 2]) << 16) |
         (static_cast<std::uint32_t>(file[at + 3]) << 24);
}

TEST(EncodeWavTest, HeaderLayout) {
  const auto file = encode_wav16_mono(std::vector<float>(5, 0.0F));
  ASSERT_EQ(file.size(), 54U);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The file size without the first eight bytes: 54 - 8.
  EXPECT_EQ(u32_at(file, 4), 46U);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(file, 16), 16U);
  // Two 16-bit fields read at once: the low half is format 1, PCM, and the high half is one
  // channel.
  EXPECT_EQ(u32_at(file, 20), 0x00010001U);
  EXPECT_EQ(u32_at(file, 24), 16000U);
  EXPECT_EQ(u32_at(file, 28), 32000U);
  // Again two fields: 2 bytes per frame in the low half and 16 bits per sample in the high half.
  EXPECT_EQ(u32_at(file, 32), 0x00100002U);
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(u32_at(file, 40), 10U);
  // No samples still give a complete header, not an empty file.
  EXPECT_EQ(encode_wav16_mono({}).size(), 44U);
}

TEST(EncodeWavTest, SampleValues) {
  struct ValueCase {
    float sample;
    std::int16_t stored;
  };
  // Samples are clamped first and then multiplied by 32767, so -1 is stored as -32767 and not as
  // -32768. Infinities end at the limits in the same way, while NaN has no side to be clamped to
  // and is stored as 0.
  const std::vector<ValueCase> cases = {
      {0.0F, 0},
      {1.0F, 32767},
      {-1.0F, -32767},
      {1.5F, 32767},
      {-7.0F, -32767},
      {0.5F, 16384},  // 16383.5 rounds away from zero
      {-0.5F, -16384},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
  };
  std::vector<float> samples;
  for (const auto& c : cases) {
    samples.push_back(c.sample);
  }
  // One call encodes all the values, so sample i of the file belongs to row i of the table.
  const auto file = encode_wav16_mono(samples);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sample_at(file, i), cases[i].stored) << cases[i].sample;
  }
}

TEST(EncodeWavTest, RoundTripThroughDecode) {
  auto decoded = decode_wav(wav(3, 1, 16000, 32, [] {
    Bytes out;
    // The 1.5 is out of range on purpose: decoding cuts it to 1, which is then written as 32767.
    for (float v : {1.5F, -1.0F, 0.25F}) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, 4);
      put_u32(out, bits);
    }
    return out;
  }()));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(is_silent(decoded->samples));
  // The rate is already 16000, so resampling leaves the samples unchanged and the file holds the
  // same three.
  const auto file = encode_wav16_mono(resample_to_16k(decoded->samples, decoded->sample_rate));
  EXPECT_EQ(sample_at(file, 0), 32767);
  EXPECT_EQ(sample_at(file, 1), -32767);
  // The writer's own output must be readable by the decoder, with no sample lost and the rate
  // kept.
  auto again = decode_wav(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->samples.size(), 3U);
  EXPECT_EQ(again->sample_rate, 16000U);
}

}  // namespace
}  // namespace kavrik::voice
