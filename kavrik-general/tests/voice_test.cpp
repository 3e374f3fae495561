// POST /api/voice through the real server with the recordings the voice
// tests make (espeak-ng speech, silence) and the loopback model server: the
// reply and its member order, the language rules, every failure's status,
// and the transcription on a thread of its own.
#include "kavrik_general/api/voice.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <base/json.h>

#include "support/fake_model_server.h"
#include "support/test_server.h"

namespace kavrik::general {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using testing::Headers;
using testing::TestServer;
using testing::TestServerOptions;

// Uploads recordings to the voice endpoint and checks the reply, and calls seconds_json and
// handle_voice directly for what the HTTP answer cannot show. SpeechServers pairs a TestServer
// with a FakeModelServer that has a whisper model, and counts the chat requests: a rejected upload
// must leave that count at zero, a transcribed one makes it one. The last test puts a function of
// its own in place of the transcription, which shows the exact input the handler builds and the
// thread it runs on.
std::string fixture(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(KAVRIK_SPEECH_FIXTURES) / (name + ".wav");
  std::ifstream in(path, std::ios::binary);
  // Stops at the missing recording; an empty body would be uploaded otherwise and show up as an
  // unrelated status.
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built as JSON and then dumped, so quotes or line breaks in the content are escaped properly.
std::string chat_answer(const std::string& content) {
  return base::Json{
      {"model", "m"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}
      .dump();
}

// Sent even with the body that is no recording: that one is refused for its bytes, whatever the
// header says.
const Headers kWav = {{"Content-Type", "audio/wav"}};

// A model server with one whisper model that answers "Hello world".
struct SpeechServers {
  // Must stay declared before the server: members are built in this order, and with_host() reads
  // this one's address while the server is being built.
  FakeModelServer ollama;
  TestServer server;

  explicit SpeechServers(std::map<std::string, std::string> env = {})
      : server(TestServerOptions{.env = with_host(std::move(env))}) {
    ollama.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"whisper-small"}]})"));
    // The blanks around the text are there on purpose; the reply to the page must come without
    // them.
    ollama.on("POST", "/api/chat", FakeReply::json(chat_answer(" Hello world. ")));
  }
  std::map<std::string, std::string> with_host(std::map<std::string, std::string> env) {
    // emplace leaves an existing entry alone, so a test that passes its own OLLAMA_HOST keeps it.
    env.emplace("OLLAMA_HOST", ollama.base_url());
    return env;
  }
  std::size_t chats() const {
    std::size_t count = 0;
    // The server also asks for /api/tags, so counting all requests would not tell whether a
    // transcription was tried.
    for (const auto& request : ollama.requests()) count += request.path == "/api/chat" ? 1 : 0;
    return count;
  }
};

TEST(VoiceSeconds, ShortestSinglePrecisionForm) {
  // 1.1F widened to double would print as 1.10000002384..., so the digits have to be chosen for
  // single precision. Whole numbers keep ".0", a small exponent has two digits, and infinity and
  // NaN become null because JSON has no number for them.
  const std::vector<std::pair<float, std::string>> cases = {
      {1.1F, "1.1"},
      {0.5F, "0.5"},
      {2.0F, "2.0"},
      {3.2768F, "3.2768"},
      {0.0F, "0.0"},
      {1e-7F, "1e-07"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  // The text is compared and not the number, since the form of the digits is what matters here.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(seconds_json(seconds).dump(), text) << text;
}

TEST(VoiceEndpoint, TranscribesSpeechThroughTheModelServer) {
  SpeechServers servers;
  // The unknown parameter "other" must be ignored, while a repeated known one is refused in the
  // failure test.
  const auto reply = servers.server.send("POST", "/api/voice?lang=de&model=llama3&other=1",
                                         fixture("speech_16k_16bit_mono"), kWav);
  ASSERT_EQ(reply.head.status, 200) << reply.body;
  EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
  const base::Json body = base::parseJson(reply.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "engine", "lang", "secs"}));
  EXPECT_EQ(body["text"], "Hello world.");
  EXPECT_EQ(body["engine"], "ollama");
  EXPECT_EQ(body["lang"], "de");
  // The length as the shortest text of a single-precision value.
  const float secs = static_cast<float>(body["secs"].get<double>());
  EXPECT_GT(secs, 1.0F);
  char shortest[32];
  const auto end = std::to_chars(shortest, shortest + sizeof(shortest), secs).ptr;
  // The closing brace is part of what is searched for: a value with extra digits, such as
  // 1.10000002 for 1.1, would not match without it being noticed.
  EXPECT_NE(reply.body.find("\"secs\":" + std::string(shortest, end) + "}"), std::string::npos)
      << reply.body;
  EXPECT_EQ(servers.chats(), 1u);
}

TEST(VoiceEndpoint, LanguageFromQueryElsePreferencesElseEnglish) {
  struct Case {
    std::string prefs;
    std::string query;
    std::string lang;
  };
  // An empty language counts as a choice: it is kept from the preferences, and "?lang=" overrides
  // a saved "fr". A number, a missing file and a broken one all lead to "en". The last case is
  // percent-decoded, so pt%2DBR gives pt-BR with its capitals.
  const std::vector<Case> cases = {
      {R"({"stt_lang":"fr"})", "", "fr"},
      {R"({"stt_lang":""})", "", ""},
      {R"({"stt_lang":5})", "", "en"},
      {"", "", "en"},
      {"not json", "", "en"},
      {R"({"stt_lang":"fr"})", "?lang=", ""},
      {R"({"stt_lang":"fr"})", "?lang=pt%2DBR", "pt-BR"},
  };
  SpeechServers servers;
  const std::string speech = fixture("speech_16k_16bit_mono");
  for (const auto& c : cases) {
    // Clears what the case before left behind, so an empty entry really runs without a file.
    std::filesystem::remove(servers.server.home / "gui_prefs.json");
    // The temporary stream closes at the end of this statement, which puts the text on disk before
    // the upload. One server handles all cases, so it has to read the file afresh.
    if (!c.prefs.empty()) std::ofstream(servers.server.home / "gui_prefs.json") << c.prefs;
    const auto reply = servers.server.send("POST", "/api/voice" + c.query, speech, kWav);
    ASSERT_EQ(reply.head.status, 200) << c.prefs << c.query;
    EXPECT_EQ(base::parseJson(reply.body)["lang"], c.lang) << c.prefs << c.query;
  }
}

TEST(VoiceEndpoint, FailuresMapToTheirStatus) {
  FakeModelServer failing;
  failing.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"whisper"}]})"));
  failing.on("POST", "/api/chat", FakeReply::json(R"({"error":"model crashed"})", 500));
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string path;
    std::string body;
    int status;
    std::string reply;
  };
  // The header in the second case holds zero bytes, so its length of 12 is given explicitly; a
  // plain literal would end at the first zero. It is RIFF, a size of 4 that covers just the word
  // WAVE, and no chunk after it. Repeated parameters are answered in plain text, the other
  // failures as JSON.
  const std::vector<Case> cases = {
      {"not a wav", {}, "/api/voice", "ID3 not a recording", 400, R"({"error":"not_a_wav"})"},
      {"no format chunk",
       {},
       "/api/voice",
       std::string("RIFF\x04\0\0\0WAVE", 12),
       400,
       R"({"error":"no_fmt_chunk"})"},
      {"silence", {}, "/api/voice", fixture("silence_16k_2s"), 422, R"({"error":"no_voice"})"},
      {"offline without a model",
       {{"AGENT_OFFLINE", "1"}},
       "/api/voice",
       fixture("speech_16k_16bit_mono"),
       503,
       R"({"error":"built_without_voice_feature"})"},
      {"lang twice",
       {},
       "/api/voice?lang=a&lang=b",
       fixture("speech_16k_16bit_mono"),
       400,
       "Failed to deserialize query string: duplicate field `lang`"},
      {"model twice",
       {},
       "/api/voice?model=a&model=b",
       fixture("speech_16k_16bit_mono"),
       400,
       "Failed to deserialize query string: duplicate field `model`"},
  };
  for (const auto& c : cases) {
    // New servers for each case, because the environment is fixed at construction and the chat
    // count has to start at zero.
    SpeechServers servers(c.env);
    const auto reply = servers.server.send("POST", c.path, c.body, kWav);
    EXPECT_EQ(reply.head.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.reply) << c.what;
    EXPECT_EQ(servers.chats(), 0u) << c.what;
  }
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", failing.base_url()}}});
  const auto reply = server.send("POST", "/api/voice", fixture("speech_16k_16bit_mono"), kWav);
  EXPECT_EQ(reply.head.status, 500);
  const std::string error = base::parseJson(reply.body)["error"];
  // Searched for and not compared whole: the model server's own message has to survive, whatever
  // words surround it.
  EXPECT_NE(error.find("model crashed"), std::string::npos) << error;
}

TEST(VoiceEndpoint, RunsTheTaskOnAWorkerAndReportsItsFailure) {
  base::testing::TempDir home{"kavrik-voice-endpoint"};
  // No server is started; the handler is called directly with a state and a request made by hand.
  ApiState state(home.path(), home / "work", fixed_env({{"KAVRIK_STT_DIR", "/models"}}));
  state.exe_dir = "/opt/kavrik";
  ApiRequest request;
  const std::string audio = "RIFF....WAVE";
  request.raw_body = audio;
  request.params = {{"model", "gemma"}};
  std::thread::id ran_on;
  voice::VoiceUploadInput seen;
  // The function writes to the test's variables from the other thread. Reading them afterwards
  // works because the handler returns after the function has finished.
  const auto reply = handle_voice(state, request, [&](voice::VoiceUploadInput input) {
    ran_on = std::this_thread::get_id();
    seen = input;
    return voice::VoiceUploadOutput{voice::Transcript{voice::SttEngine::Ollama, "m", "hi", 1.1F},
                                    input.language};
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"text":"hi","engine":"ollama","lang":"en","secs":1.1})");
  EXPECT_EQ(seen.requested_model, "gemma");
  EXPECT_EQ(std::string(seen.audio.begin(), seen.audio.end()), audio);
  // The order is the search order: the folder from the environment, then the program's folder,
  // then the home.
  EXPECT_EQ(seen.model_dirs,
            (std::vector<std::filesystem::path>{"/models", "/opt/kavrik", home.path()}));
  // The environment names no OLLAMA_HOST, so the default local address is filled in.
  EXPECT_EQ(seen.ollama_base_url, "http://127.0.0.1:11434");
  EXPECT_FALSE(seen.offline);

  // An exception leaving a plain std::thread would end the process, so it has to be carried back
  // to the handler, which turns its text into a 500 reply.
  const auto failed =
      handle_voice(state, request, [](voice::VoiceUploadInput) -> voice::VoiceUploadOutput {
        throw std::runtime_error("worker broke");
      });
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"worker broke"})");
}

}  // namespace
}  // namespace kavrik::general
