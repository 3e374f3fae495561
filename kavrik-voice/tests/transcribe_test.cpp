/*
 * Runs transcription against a local fake model server and checks both what is sent and what is
 * made of the answer. A request passes through decoding, the silence check and the model check
 * before anything goes over the network; then the audio is resampled, encoded as a 16 kHz WAV and
 * posted as base64 in a chat message. The upload task adds a step in front that picks the model
 * from the server's list or from the requested name. Helpers build the audio, the requests and the
 * replies, so a test sets up its server's replies first, makes the call, and then reads the
 * recorded requests.
 */
#include "kavrik_voice/transcribe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kavrik_tools/tools/read_file_tool.h"
#include "kavrik_voice/ollama/ollama_requests.h"
#include "kavrik_voice/wav/wav.h"
#include "support/fake_model_server.h"

namespace kavrik::voice {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using Bytes = std::vector<std::uint8_t>;

// A 440 Hz tone at 16 kHz, loud enough not to be silent.
Bytes tone_wav(std::size_t samples = 1600) {
  // The default of 1600 samples is a tenth of a second at 16 kHz.
  std::vector<float> values(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    values[i] =
        0.5F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return encode_wav16_mono(values);
}

// The same length as the default tone, so the two differ in level and not in duration.
Bytes silent_wav() { return encode_wav16_mono(std::vector<float>(1600, 0.0F)); }

std::string chat_answer(const std::string& content, const std::string& thinking = "") {
  base::Json message = {{"role", "assistant"}, {"content", content}};
  // The field is left out when empty, so plain answers have no "thinking" key at all.
  if (!thinking.empty()) {
    message["thinking"] = thinking;
  }
  return base::Json{{"model", "m"}, {"message", message}, {"done", true}}.dump();
}

// An absent model and an empty one are separate inputs here: std::nullopt means none was given,
// while "" is passed on as it is.
TranscribeRequest request_to(const std::string& base_url, Bytes audio,
                             std::optional<std::string> model = "whisper-tiny") {
  TranscribeRequest request;
  request.audio = std::move(audio);
  request.language = "en";
  request.ollama_base_url = base_url;
  request.ollama_model = std::move(model);
  return request;
}

TEST(TranscribeWavTest, AudioErrorsComeBeforeTheModelTest) {
  struct AudioCase {
    std::string name;
    Bytes audio;
    std::optional<std::string> model;
    std::string display;
  };
  // Silent or unreadable audio is reported although the model is missing too, which fixes the
  // order of the checks. With good audio, an empty model name gives the same error as no model.
  const std::vector<AudioCase> cases = {
      {"silent, no model", silent_wav(), std::nullopt, "no_voice"},
      {"MP3, no model", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB}, std::nullopt,
       "bad_audio: not_a_wav"},
      {"empty model", tone_wav(), "", "stt_unavailable: built_without_voice_feature"},
      {"no model", tone_wav(), std::nullopt, "stt_unavailable: built_without_voice_feature"},
  };
  FakeModelServer server;
  for (const auto& c : cases) {
    auto result = transcribe_wav(request_to(server.base_url(), c.audio, c.model));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.display) << c.name;
  }
  // The server is shared by all the cases, so a request made by any of them would show up here.
  EXPECT_TRUE(server.requests().empty());
}

TEST(TranscribeWavTest, RequestBodyAndUrl) {
  FakeModelServer server;
  server.on("POST", "/api/chat", FakeReply::json(chat_answer("  Hello world \n")));
  // Stereo 48 kHz, three seconds of a loud square wave.
  std::vector<float> stereo(48000 * 3 * 2);
  for (std::size_t i = 0; i < stereo.size(); ++i) {
    // The samples are interleaved, so 96 values are 48 frames, or one millisecond. As 96 is even,
    // both channels of a frame have the same sign and do not cancel when mixed to mono.
    stereo[i] = ((i / 96) % 2 == 0) ? 0.5F : -0.5F;
  }
  Bytes audio;
  {
    // Encoding as many zeros as there are stereo values yields a header whose data size already
    // fits: 288000 values, 576000 bytes. Just the 44 header bytes are kept.
    const auto mono16 = encode_wav16_mono(std::vector<float>(stereo.size(), 0.0F));
    audio.assign(mono16.begin(), mono16.begin() + 44);
    // Rewrite the header as 2 channels at 48 kHz.
    audio[22] = 2;
    const std::uint32_t rate = 48000;
    for (int b = 0; b < 4; ++b) {
      // WAV numbers are little-endian, so the lowest byte of the rate goes first, at offset 24.
      audio[24 + b] = static_cast<std::uint8_t>(rate >> (8 * b));
    }
    for (float v : stereo) {
      // 0.5 is stored as 8192, which decodes to 0.25 and is still far from silent.
      const auto s = static_cast<std::int16_t>(v * 16384);
      audio.push_back(static_cast<std::uint8_t>(s & 0xFF));
      audio.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
  }
  // The extra slashes must be removed before the path is joined, or the request would not arrive
  // as "/api/chat" below.
  auto result = transcribe_wav(request_to(server.base_url() + "///", audio, "gemma-audio"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello world");
  EXPECT_EQ(result->model, "gemma-audio");
  EXPECT_EQ(result->engine, SttEngine::Ollama);
  EXPECT_EQ(engine_text(result->engine), "ollama");
  // 288000 values in two channels are 144000 frames, and 144000 / 48000 is exactly 3.
  EXPECT_EQ(result->duration, 3.0F);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto body = base::Json::parse(requests[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) {
    keys.push_back(key);
  }
  // ElementsAre checks the order as well as the names, so adding or moving a key in the request
  // fails here.
  EXPECT_THAT(keys, ::testing::ElementsAre("model", "messages", "stream", "think", "options"));
  EXPECT_EQ(body["model"], "gemma-audio");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["think"], false);
  EXPECT_EQ(body["options"], (base::Json{{"num_predict", 800}}));
  ASSERT_EQ(body["messages"].size(), 1U);
  const auto& message = body["messages"][0];
  EXPECT_EQ(message["role"], "user");
  EXPECT_EQ(message["content"],
            "Transcribe this audio to text. Output only the transcript, with no explanation.");
  ASSERT_EQ(message["images"].size(), 1U);
  const std::string sent = message["images"][0];
  // 16 kHz mono, three seconds: 44 + 96000 bytes.
  EXPECT_EQ(sent.size(), (44U + 96000U + 2U) / 3U * 4U);
  const auto decoded = decode_wav(audio);
  ASSERT_TRUE(decoded);
  // Repeats the conversion step by step, so the upload must match byte for byte and not just in
  // length.
  const auto file = encode_wav16_mono(resample_to_16k(decoded->samples, 48000));
  ASSERT_EQ(file.size(), 44U + 96000U);
  EXPECT_EQ(sent, base64_encode(
                      std::string_view(reinterpret_cast<const char*>(file.data()), file.size())));
}

TEST(TranscribeWavTest, AnswersAndTheirTexts) {
  struct AnswerCase {
    std::string name;
    FakeReply reply;
    std::string text_or_error;
  };
  const std::string six_hundred(600, 'a');
  std::string five_hundred_wide;
  for (int i = 0; i < 500; ++i) {
    // Two bytes but one character, so the text is 1000 bytes long. It must come back whole, which
    // shows that the limit of 500 counts characters and not bytes.
    five_hundred_wide += "\xC3\xA9";  // é
  }
  const std::string long_body(300, 'x');
  // The text comes from "content", or from "thinking" when that is empty, and is trimmed,
  // including the wide space U+3000. A first line that starts with a known label is dropped as a
  // whole: "Transcription: Hello" has no second line, so nothing is left and the result is
  // no_voice. Labels are matched by case, and white space inside the remaining text stays. An HTTP
  // error quotes the first 200 characters of the body.
  const std::vector<AnswerCase> cases = {
      {"trimmed", FakeReply::json(chat_answer("  Hello world \n")), "Hello world"},
      {"thinking fallback", FakeReply::json(chat_answer("", "hello")), "hello"},
      {"label line", FakeReply::json(chat_answer("Transcript:\nHello")), "Hello"},
      {"label without line feed", FakeReply::json(chat_answer("Transcription: Hello")), "no_voice"},
      {"lower-case label stays", FakeReply::json(chat_answer("transcript: hello")),
       "transcript: hello"},
      {"thinking process line", FakeReply::json(chat_answer("Thinking Process: x\n Hi \nthere")),
       "Hi \nthere"},
      {"analysis line only", FakeReply::json(chat_answer("Analysis\n  ")), "no_voice"},
      {"600 characters", FakeReply::json(chat_answer(six_hundred)), std::string(500, 'a')},
      {"500 wide characters", FakeReply::json(chat_answer(five_hundred_wide)), five_hundred_wide},
      {"white space only", FakeReply::json(chat_answer(" \n\t\u3000")), "no_voice"},
      {"no message", FakeReply::json(R"({"done":true})"), "no_voice"},
      {"content not text", FakeReply::json(R"({"message":{"content":5}})"), "no_voice"},
      {"404", FakeReply{.status = 404, .content_type = "text/plain", .body = long_body},
       "transcribe_failed: HTTP 404: " + std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that one reply can't answer another row's request.
    FakeModelServer server;
    server.on("POST", "/api/chat", c.reply);
    auto result = transcribe_wav(request_to(server.base_url(), tone_wav()));
    // Text and error share one column, so a case that succeeds where it should fail shows the text
    // it returned.
    EXPECT_EQ(result ? result->text : result.error().display(), c.text_or_error) << c.name;
  }
}

TEST(TranscribeWavTest, UnreachableServerAndNonJsonAnswer) {
  auto unreachable = transcribe_wav(request_to(kavrik::testing::unused_loopback_url(), tone_wav()));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, VoiceErrorKind::TranscribeFailed);
  EXPECT_THAT(unreachable.error().display(), ::testing::StartsWith("transcribe_failed: "));

  FakeModelServer server;
  // A body that can't be parsed is a failed transcription, unlike valid JSON without a message,
  // which counts as no_voice.
  server.on("POST", "/api/chat", FakeReply{.body = "not json"});
  auto garbled = transcribe_wav(request_to(server.base_url(), tone_wav()));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind, VoiceErrorKind::TranscribeFailed);
}

std::string tags(const std::vector<std::string>& names) {
  base::Json models = base::Json::array();
  for (const auto& name : names) {
    // The extra "size" field must be ignored by the reader of the list.
    models.push_back({{"name", name}, {"size", 1}});
  }
  return base::Json{{"models", models}}.dump();
}

// Takes the model from the first chat request the server recorded, so a test can see what was
// really asked for and not just what the result claims. "(none)" means that no chat request was
// made.
std::string chat_model_of(const FakeModelServer& server) {
  for (const auto& request : server.requests()) {
    if (request.path == "/api/chat") {
      return base::Json::parse(request.body)["model"];
    }
  }
  return "(none)";
}

VoiceUploadInput upload_to(const std::string& base_url, std::string requested,
                           bool offline = false) {
  VoiceUploadInput input;
  input.language = "de";
  input.requested_model = std::move(requested);
  input.ollama_base_url = base_url;
  // A tone, because silent audio would end the task before the choice of model matters.
  input.audio = tone_wav();
  input.offline = offline;
  return input;
}

TEST(VoiceUploadTaskTest, ModelChoice) {
  struct ChoiceCase {
    std::string name;
    std::vector<std::string> listed;
    std::string requested;
    std::vector<std::string> capabilities;
    std::string chosen;
  };
  // A listed model with "whisper" in its name, in any case, wins over the requested one, and the
  // first in the list wins among several. Otherwise the requested model is used if its
  // capabilities include exactly "audio". "llama3" is not picked in any row, even when the server
  // reports audio for whatever is asked.
  const std::vector<ChoiceCase> cases = {
      {"whisper-named model wins",
       {"llama3", "Whisper-Small"},
       "gemma",
       {"audio"},
       "Whisper-Small"},
      {"first whisper wins", {"a-whisper", "b-whisper"}, "", {}, "a-whisper"},
      {"audio-capable requested model", {"llama3"}, "gemma", {"completion", "audio"}, "gemma"},
      {"requested model without audio", {"llama3"}, "gemma", {"completion"}, "(none)"},
      {"no requested model", {"llama3"}, "", {"audio"}, "(none)"},
      {"capability is case-sensitive", {}, "gemma", {"Audio"}, "(none)"},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.on("GET", "/api/tags", FakeReply::json(tags(c.listed)));
    server.on("POST", "/api/show",
              FakeReply::json(base::Json{{"capabilities", c.capabilities}}.dump()));
    server.on("POST", "/api/chat", FakeReply::json(chat_answer("Hi")));
    // The trailing slash must not end up doubled in any of the three paths.
    const auto output = voice_upload_task(upload_to(server.base_url() + "/", c.requested));
    EXPECT_EQ(output.language, "de") << c.name;
    EXPECT_EQ(chat_model_of(server), c.chosen) << c.name;
    // With no usable model the task stops before the chat request and reports the same error as a
    // request without a model.
    if (c.chosen == "(none)") {
      ASSERT_FALSE(output.result) << c.name;
      EXPECT_EQ(output.result.error().display(), "stt_unavailable: built_without_voice_feature")
          << c.name;
    } else {
      ASSERT_TRUE(output.result) << c.name;
      EXPECT_EQ(output.result->model, c.chosen) << c.name;
    }
  }
}

TEST(VoiceUploadTaskTest, WhisperNamedRequestWithoutServer) {
  const auto output =
      voice_upload_task(upload_to(kavrik::testing::unused_loopback_url(), "my-WHISPER"));
  ASSERT_FALSE(output.result);
  EXPECT_EQ(output.result.error().kind, VoiceErrorKind::TranscribeFailed);
}

TEST(VoiceUploadTaskTest, OfflineWithoutModelMakesNoRequest) {
  FakeModelServer server;
  // A whisper model is on offer, so the empty request log below shows that the list was not even
  // fetched.
  server.on("GET", "/api/tags", FakeReply::json(tags({"whisper"})));
  const auto output = voice_upload_task(upload_to(server.base_url(), "", true));
  ASSERT_FALSE(output.result);
  EXPECT_EQ(output.result.error().display(), "stt_unavailable: built_without_voice_feature");
  EXPECT_TRUE(server.requests().empty());

  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["audio"]})"));
  server.on("POST", "/api/chat", FakeReply::json(chat_answer("Hi")));
  // Being offline stops the search only when no model was requested. With "gemma" given the list
  // is read after all, and its whisper model wins over the requested one.
  const auto with_model = voice_upload_task(upload_to(server.base_url(), "gemma", true));
  ASSERT_TRUE(with_model.result) << with_model.result.error().display();
  EXPECT_EQ(with_model.result->model, "whisper");
}

TEST(ListModelNamesTest, OnlyTextNames) {
  FakeModelServer server;
  server.on("GET", "/api/tags",
            FakeReply::json(R"({"models":[{"name":5},{"name":"x"},7,{"size":1}]})"));
  // Entries with a numeric name, without a name, or that are not objects are skipped one by one
  // and do not spoil the rest of the list.
  EXPECT_EQ(list_model_names(server.base_url()), std::vector<std::string>{"x"});
  FakeModelServer broken;
  broken.on("GET", "/api/tags", FakeReply::json("nope"));
  // An unreadable list and an unreachable server both give an empty list, so callers can't tell
  // them from a server without models.
  EXPECT_TRUE(list_model_names(broken.base_url()).empty());
  EXPECT_TRUE(list_model_names(kavrik::testing::unused_loopback_url()).empty());
}

}  // namespace
}  // namespace kavrik::voice
