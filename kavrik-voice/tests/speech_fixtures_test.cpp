// The recordings made at build time by espeak-ng and sox: every format and
// rate decodes to the same spoken length, silence is silent, and a spoken
// recording reaches the model server as 16 kHz mono.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kavrik_voice/transcribe.h"
#include "kavrik_voice/wav/wav.h"
#include "support/fake_model_server.h"

namespace kavrik::voice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as raw bytes. A file that can't be opened is recorded with EXPECT, so the
// test goes on with an empty vector and the caller's own check on the decode stops it.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRIK_SPEECH_FIXTURES) + "/" + name + ".wav", std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SpeechFixturesTest, EveryFormatDecodes) {
  struct FixtureCase {
    std::string name;
    std::uint32_t rate;
    bool silent;
  };
  const std::vector<FixtureCase> cases = {
      {"speech_22050_16bit_mono", 22050, false}, {"speech_16k_16bit_mono", 16000, false},
      {"speech_48k_16bit_stereo", 48000, false}, {"speech_44k1_16bit_mono", 44100, false},
      {"speech_8k_16bit_mono", 8000, false},     {"speech_16k_8bit_mono", 16000, false},
      {"speech_16k_24bit_mono", 16000, false},   {"speech_16k_32bit_mono", 16000, false},
      {"speech_16k_float_mono", 16000, false},   {"speech_48k_float_stereo", 48000, false},
      {"silence_16k_2s", 16000, true},           {"silence_48k_stereo_1s", 48000, true},
      {"tone_440_16k_1s", 16000, false},         {"tone_1000_44k1_stereo_1s", 44100, false},
  };
  // The same speech in its 22050 Hz form sets the length that the other speech files are measured
  // against.
  const auto reference = decode_wav(fixture("speech_22050_16bit_mono"));
  ASSERT_TRUE(reference) << reference.error();
  const float spoken = wav_duration(*reference);
  // Guards against a recording that was built but holds hardly any sound, which would make the
  // comparisons below meaningless.
  EXPECT_GT(spoken, 1.0F);
  for (const auto& c : cases) {
    const auto decoded = decode_wav(fixture(c.name));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->sample_rate, c.rate) << c.name;
    EXPECT_EQ(is_silent(decoded->samples), c.silent) << c.name;
    // Tones and silences have lengths of their own, so they are checked for rate and silence but
    // not against the spoken length.
    if (c.name.starts_with("speech")) {
      // One millisecond leaves room for the rounding of sample counts between rates: at 8000 Hz it
      // is 8 samples.
      EXPECT_NEAR(wav_duration(*decoded), spoken, 0.001F) << c.name;
      const auto resampled = resample_to_16k(decoded->samples, decoded->sample_rate);
      // The same millisecond, now counted in samples at 16 kHz.
      EXPECT_NEAR(static_cast<double>(resampled.size()), spoken * 16000.0, 16.0) << c.name;
    }
  }
}

TEST(SpeechFixturesTest, SpokenStereoReachesTheServerAs16kMono) {
  kavrik::testing::FakeModelServer server;
  server.on("POST", "/api/chat",
            kavrik::testing::FakeReply::json(
                R"({"message":{"role":"assistant","content":"Hello world."}})"));
  TranscribeRequest request;
  request.audio = fixture("speech_48k_16bit_stereo");
  request.ollama_base_url = server.base_url();
  request.ollama_model = "whisper";
  const auto decoded = decode_wav(request.audio);
  ASSERT_TRUE(decoded);
  const auto result = transcribe_wav(request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello world.");
  EXPECT_EQ(result->duration, wav_duration(*decoded));
  const auto body = base::Json::parse(server.requests().at(0).body);
  const std::string image = body["messages"][0]["images"][0];
  // The upload is a 44-byte header plus two bytes per sample, and going from 48 kHz to 16 kHz
  // keeps one mono sample in three.
  const std::size_t file_size = 44 + 2 * (decoded->samples.size() / 3);
  // Base64 writes four characters for each group of three bytes, with the last group padded, hence
  // the rounding up.
  EXPECT_EQ(image.size(), (file_size + 2) / 3 * 4);

  TranscribeRequest silent = request;
  silent.audio = fixture("silence_48k_stereo_1s");
  // The server would still answer "Hello world.", so the error shows that the silence check
  // decides the result.
  const auto none = transcribe_wav(silent);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no_voice");
}

}  // namespace
}  // namespace kavrik::voice
