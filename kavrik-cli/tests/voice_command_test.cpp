/*
 * Runs the kavrik program's voice command as a child process, with a temporary home and a fake
 * model server, and compares its status, output and error text exactly. A good recording must lead
 * to one chat request and a bare transcript; the failing inputs must end with status 1 before any
 * request is sent.
 */
#include "kavrik_cli/voice_command.h"

#include <gtest/gtest.h>

#include <base/json.h>
#include <base/testing/temp_dir.h>
#include <fmt/format.h>

#include <kavrik_voice/speech_models.h>
#include <kavrik_voice/wav/wav.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

const std::filesystem::path kSpeechFixtures = KAVRIK_SPEECH_FIXTURES;

// The length of a recording, as the voice library reads it.
float recording_seconds(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  // istreambuf_iterator keeps bytes that look like blanks, which formatted reading would skip. The
  // extra parentheses stop the line from being parsed as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const auto decoded = voice::decode_wav(bytes);
  // EXPECT_TRUE does not leave the function, so the return below still has to handle a failed
  // decode.
  EXPECT_TRUE(decoded) << wav;
  return decoded ? voice::wav_duration(*decoded) : 0.0F;
}

class VoiceRun : public ::testing::Test {
 protected:
  // Both home variables point into the temporary folder, which keeps the user's own settings and
  // models out of the result. Relative names such as notes.txt count on the child working in that
  // folder.
  ProcessOutcome run(const std::vector<std::string>& args) {
    return run_kavrik(args,
                      {{"KAVRIK_HOME", home().string()},
                       {"HOME", temp_.path().string()},
                       {"OLLAMA_HOST", server_.base_url()}},
                      "", temp_.path());
  }
  // Also used to build the expected missing-model message, so it must stay equal to the
  // KAVRIK_HOME passed above.
  std::filesystem::path home() const { return temp_ / "kavrik-home"; }

  base::testing::TempDir temp_{"kavrik-voice"};
  FakeModelServer server_;
};

TEST_F(VoiceRun, TheTranscriptIsAloneOnStandardOutput) {
  server_.on("POST", "/api/chat",
             FakeReply::json(R"({"model":"whisper-tiny","message":{"role":"assistant",)"
                             R"("content":"  Hello world, this is a test of voice input.\n"},)"
                             R"("done":true})"));
  const std::filesystem::path wav = kSpeechFixtures / "speech_48k_16bit_stereo.wav";
  const ProcessOutcome outcome = run({"voice", wav.string(), "--model", "whisper-tiny"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The reply's content begins with two blanks, which must not reach the output; exactly one line
  // break ends it.
  EXPECT_EQ(outcome.out, "Hello world, this is a test of voice input.\n");
  EXPECT_EQ(outcome.err, fmt::format("[voice] engine=ollama {:.1f}s\n", recording_seconds(wav)));
  const auto requests = server_.requests();
  // ASSERT rather than EXPECT, because requests[0] below would be out of range on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(base::parseJson(requests[0].body).at("model"), "whisper-tiny");
}

TEST_F(VoiceRun, FailuresAndTheirTexts) {
  temp_.write("notes.txt", "not a recording\n");
  // A RIFF/WAVE header with no chunk, and one with a format chunk only.
  temp_.write("empty.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
  // The explicit length is needed because the literal holds NUL bytes, at which a plain conversion
  // would stop. The 36 bytes are 12 of RIFF header, 8 of chunk header and 16 of format data.
  temp_.write("no_data.wav", std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0"
                                         "\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0",
                                         36));
  const std::string speech = (kSpeechFixtures / "speech_16k_16bit_mono.wav").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // missing.wav is given without a model and still reports the read error, so the file is read
  // before a missing speech model is reported. An empty --model gives the same error as none.
  const Case cases[] = {
      {{"voice", "missing.wav"},
       "Error: reading missing.wav\n\nCaused by:\n"
       "    0: No such file or directory\n"},
      {{"voice", "notes.txt", "--model", "whisper-tiny"}, "Error: bad_audio: not_a_wav\n"},
      {{"voice", "empty.wav", "--model", "whisper-tiny"}, "Error: bad_audio: no_fmt_chunk\n"},
      {{"voice", "no_data.wav", "--model", "whisper-tiny"}, "Error: bad_audio: no_data_chunk\n"},
      {{"voice", (kSpeechFixtures / "silence_16k_2s.wav").string(), "--model", "whisper-tiny"},
       "Error: no_voice\n"},
      {{"voice", speech},
       "Error: built_without_voice_feature: " + voice::speech_model_missing_message(home()) + "\n"},
      {{"voice", speech, "--model", ""},
       "Error: built_without_voice_feature: " + voice::speech_model_missing_message(home()) + "\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.args[1];
    EXPECT_EQ(outcome.out, "") << c.args[1];
    EXPECT_EQ(outcome.err, c.err) << c.args[1];
  }
  // One server is shared by all the cases, so this single check after the loop covers them all,
  // including those that name a model.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace kavrik::cli
