// GET /api/status through the real server: member order, the model names of
// an Ollama server (one per model, aliases of the configuration), a local
// OpenAI-compatible engine with its bearer key, a model server that is down
// or stalls (the answer still comes, bounded), the shared state, the
// preferences and the speech-input object.
#include "kavrik_general/api/status.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <base/json.h>
#include <kavrik_voice/speech_models.h>

#include "kavrik_general/api/settings.h"
#include "kavrik_general/api/web_chat.h"
#include "support/fake_model_server.h"
#include "support/test_server.h"

namespace kavrik::general {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using testing::TestServer;
using testing::TestServerOptions;
using testing::write_file;

// Checks the status answer at two levels: ollama_model_names is called directly on hand-made
// records, and the endpoint tests start a TestServer and read the JSON that comes back over HTTP.
// status_of makes that round trip and checks the status code and the caching header on each call.
// Behind the server stands either a FakeModelServer with scripted replies or an unused address; a
// fake is declared first because its address goes into the server's environment or configuration.
// Where the age of a kept model list matters, the test hands over a ManualClock, so time passes
// through advance() and not by waiting.
base::Json status_of(const TestServer& server) {
  const auto reply = server.get("/api/status");
  // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning Json
  // cannot do. After a failed check the body is still parsed.
  EXPECT_EQ(reply.head.status, 200);
  EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
  return base::parseJson(reply.body);
}

// The names come in the order items() visits them. The member-order test compares them with a list
// that is not alphabetical, so the parsed object has to keep the order of the reply text.
std::vector<std::string> keys_of(const base::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Leaving out the digest makes a record whose name alone identifies it, as the "names are keys"
// case needs.
ModelInfo record(std::string name, std::string digest = {}) {
  ModelInfo info;
  info.name = std::move(name);
  info.digest = std::move(digest);
  return info;
}

TEST(StatusModelNames, OneNamePerModel) {
  Config config;
  // The one short name in play. It can appear in a result just where a group of records holds
  // qwen3:8b-q4.
  config.models = {{"fast", "qwen3:8b-q4"}};
  struct Case {
    std::string what;
    std::vector<ModelInfo> records;
    std::vector<std::string> names;
  };
  // Records with the same digest are one model, listed at the place of the first of them. In the
  // first case llama3:latest and llama3:8b share d1, so llama3:8b takes the slot before "other".
  // Among names without :latest the shorter wins: gemma:7b has 8 characters, gemma:7b-long 13. A
  // configured short name beats that rule: by length alone the q group would give qwen3:8b, not
  // "fast". The last case has a name of 6 characters, one less than the suffix ":latest", so the
  // suffix check has to cope with names shorter than itself.
  const std::vector<Case> cases = {
      {"latest loses, at the first one's place",
       {record("llama3:latest", "d1"), record("other", "d2"), record("llama3:8b", "d1")},
       {"llama3:8b", "other"}},
      {"the shorter of two tags",
       {record("gemma:7b-long", "d"), record("gemma:7b", "d")},
       {"gemma:7b"}},
      {"the first on equal length", {record("aa:1", "d"), record("bb:2", "d")}, {"aa:1"}},
      {"a short name wins over no latest",
       {record("qwen3:8b", "q"), record("qwen3:8b-q4", "q"), record("qwen3:latest", "q")},
       {"fast"}},
      {"no digest: names are keys", {record("x"), record("y"), record("x")}, {"x", "y"}},
      {"empty names skipped", {record("", "d"), record("z", "d")}, {"z"}},
      {"a short latest name", {record("a:latest", "d")}, {"a:latest"}},
      {"shorter than :latest", {record("latest", "d"), record("ab", "d")}, {"ab"}},
  };
  // The label is printed on failure because all cases share this one assertion; EXPECT lets the
  // cases after a failed one still run.
  for (const auto& c : cases) EXPECT_EQ(ollama_model_names(c.records, config), c.names) << c.what;
}

TEST(StatusEndpoint, MembersInOrderWithOllamaModelsAndDefaults) {
  FakeModelServer ollama;
  ollama.on("GET", "/api/tags", FakeReply::json(R"({"models":[
      {"name":"llama3:latest","digest":"d1"},
      {"name":"Whisper-Large:v3","digest":"d2"},
      {"name":"llama3:8b","digest":"d1"}]})"));
  // The two extra slashes have to be gone before the path is joined on: the recorded request must
  // be for exactly /api/tags.
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", ollama.base_url() + "//"}}});
  const base::Json status = status_of(server);
  // Comparing whole vectors fixes both the set of members and their order, so adding, dropping or
  // moving a member fails here.
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"version", "busy", "models", "ollama_ok",
                                                       "engine", "session", "workdir", "offline",
                                                       "cloud", "ask_pending", "prefs", "voice"}));
  EXPECT_EQ(status["version"], "0.5.2");
  EXPECT_EQ(status["busy"], false);
  // Three records give two names, since both llama3 records carry d1. The other name keeps its
  // capitals, and it is still recognised as the speech fallback below.
  EXPECT_EQ(status["models"].dump(), R"(["llama3:8b","Whisper-Large:v3"])");
  EXPECT_EQ(status["ollama_ok"], true);
  EXPECT_EQ(status["engine"], "Ollama");
  // The member is there but null until a chat has become the current session.
  EXPECT_TRUE(status["session"].is_null());
  EXPECT_EQ(status["workdir"], (server.home / "work").string());
  EXPECT_EQ(status["offline"], false);
  EXPECT_EQ(status["cloud"].dump(),
            R"({"enabled":false,"base_url":"","model":"","has_key":false})");
  EXPECT_EQ(status["ask_pending"], false);
  // The fresh home has no gui_prefs.json, so these are the defaults. Settings without a value are
  // sent as null and not left out.
  EXPECT_EQ(status["prefs"].dump(),
            R"({"stt_lang":null,"ctx":131072,"temp":null,"num_predict":2048,"think":null,)"
            R"("sys_enable":false,"sys_text":"","ui_mode":"auto","batch":false})");
  // The hint depends on the temporary home's path, so it is asked of the same function and not
  // spelled out. The dumps are compared, which checks the order of the nested members too.
  const base::Json expected_voice = {
      {"local", false},
      {"fallback", "Whisper-Large:v3"},
      {"langs", base::Json::array()},
      {"lang", "en"},
      {"feature", false},
      {"hint", voice::speech_model_missing_message(server.home.path())}};
  EXPECT_EQ(status["voice"].dump(), expected_voice.dump());
  const auto requests = ollama.requests();
  // One request has to serve both the model list and the speech fallback. ASSERT, because the next
  // line indexes the vector.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/tags");
}

TEST(StatusEndpoint, SavedPreferencesAndInstalledSpeechModel) {
  FakeModelServer ollama;
  ollama.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", ollama.base_url()}}});
  // Just two of the known settings, plus a version member and an unknown one that must not reach
  // the page.
  write_file(server.home / "gui_prefs.json",
             R"({"prefver":2,"stt_lang":"de","ctx":4096,"extra":1})");
  const auto model = server.home / "stt" / "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17";
  for (const char* file : {"tokens.txt", "encoder-epoch-99-avg-1.int8.onnx",
                           "decoder-epoch-99-avg-1.int8.onnx", "joiner-epoch-99-avg-1.int8.onnx"}) {
    // One byte is no usable model, so the answer below rests on the files being present under
    // these names.
    write_file(model / file, "x");
  }
  const base::Json status = status_of(server);
  EXPECT_EQ(status["prefs"]["stt_lang"], "de");
  EXPECT_EQ(status["prefs"]["ctx"], 4096);
  EXPECT_FALSE(status["prefs"].contains("prefver"));
  EXPECT_FALSE(status["prefs"].contains("extra"));
  // The saved language is reported as it is, even though the installed model offers just "en".
  EXPECT_EQ(status["voice"]["lang"], "de");
  EXPECT_EQ(status["voice"]["langs"].dump(), R"(["en"])");
  // The model server answers with an empty list, so there is no whisper model to fall back to.
  EXPECT_TRUE(status["voice"]["fallback"].is_null());

  // The same server sees the rewritten file, so preferences must not be held from the first
  // request. A number is no language, and the default "en" takes its place.
  write_file(server.home / "gui_prefs.json", R"({"prefver":2,"stt_lang":5})");
  EXPECT_EQ(status_of(server)["voice"]["lang"], "en");
}

TEST(StatusEndpoint, ModelServerDownOrFailing) {
  FakeModelServer failing;
  failing.on("GET", "/api/tags", FakeReply::json(R"({"error":"boom"})", 500));
  FakeModelServer odd;
  // A success status with a record that has no name. The whole answer then counts as failed, while
  // the OpenAI-compatible engine merely skips entries without an id.
  odd.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"size":1}]})"));
  for (const std::string& url :
       {kavrik::testing::unused_loopback_url(), failing.base_url(), odd.base_url()}) {
    // A new server for each address: the environment is given at construction, and no kept answer
    // can carry over from the round before.
    TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", url}}});
    const base::Json status = status_of(server);
    EXPECT_EQ(status["ollama_ok"], false) << url;
    EXPECT_EQ(status["models"].dump(), "[]") << url;
    // The engine's name follows from the configuration, so it stays even when nothing answers.
    EXPECT_EQ(status["engine"], "Ollama");
    EXPECT_TRUE(status["voice"]["fallback"].is_null());
  }
}

TEST(StatusEndpoint, AStalledModelServerIsGivenUpOnAfterTheBound) {
  FakeModelServer stalled;
  stalled.on("GET", "/api/tags", FakeReply{.stall_before_head = true});
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", stalled.base_url()}}});
  // The page's other requests are answered meanwhile.
  std::thread other([&] {
    // Waiting for the probe to arrive first puts the /api/plan request into the time in which the
    // status request hangs.
    stalled.wait_for_requests("GET", 1);
    EXPECT_EQ(server.get("/api/plan").head.status, 200);
  });
  // Real time is measured, since the probe's limit is a real wait on a connection and no manual
  // clock is in use here.
  const auto started = std::chrono::steady_clock::now();
  const base::Json status = status_of(server);
  const auto took = std::chrono::steady_clock::now() - started;
  other.join();
  EXPECT_EQ(status["ollama_ok"], false);
  EXPECT_EQ(status["models"].dump(), "[]");
  // The lower bound shows that the limit was waited out and the probe did not simply fail at once;
  // 50 ms are allowed for differences in timing.
  EXPECT_GE(took, kStatusProbeLimit - std::chrono::milliseconds(50));
  // Given up on, not held until the stall ends (which is never): the upper
  // bound only has to stay below the test client's own limit, with room for
  // a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(60));
  // Released after the time was taken, so the release cannot have shortened the wait.
  stalled.release();
}

TEST(StatusEndpoint, LocalOpenAiCompatibleEngine) {
  FakeModelServer engine;
  // Three answers, one per request: ids, no data array, an error status.
  engine.on("GET", "/v1/models",
            FakeReply::json(R"({"data":[{"id":"m1"},{"name":"no id"},{"id":""},"m2",{"id":3}]})"));
  engine.on("GET", "/v1/models", FakeReply::json(R"({"object":"list"})"));
  engine.on("GET", "/v1/models", FakeReply::json(R"({"error":"x"})", 500));
  const auto clock = std::make_shared<base::ManualClock>();
  TestServer server(TestServerOptions{.clock = clock});
  // The base address ends in a slash, yet the request must go to /v1/models without a doubled one.
  // The file is written after the server has started and still takes effect.
  write_file(server.home / "config.json", base::Json({{"local_backend",
                                                       {{"type", "openai"},
                                                        {"base_url", engine.base_url() + "/v1/"},
                                                        {"api_key", "sk-local"}}}})
                                              .dump());
  base::Json status = status_of(server);
  EXPECT_EQ(status["engine"], "OpenAI-compatible");
  EXPECT_EQ(status["ollama_ok"], true);
  // Of the five entries "m1" and the empty id are kept; the one without an id, the bare string and
  // the numeric id are skipped. An empty id stays in the list, unlike an empty Ollama name.
  EXPECT_EQ(status["models"].dump(), R"(["m1",""])");
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization").value_or(""), "Bearer sk-local");

  // Without this step the second status would be answered from the kept list and the second
  // scripted reply would go unused.
  clock->advance(kModelProbeKept);
  status = status_of(server);
  // A success status without a data array means a server that is up but lists nothing; it takes
  // the error status of the third reply to turn ollama_ok false.
  EXPECT_EQ(status["ollama_ok"], true);
  EXPECT_EQ(status["models"].dump(), "[]");

  clock->advance(kModelProbeKept);
  status = status_of(server);
  EXPECT_EQ(status["ollama_ok"], false);
}

TEST(StatusEndpoint, TheModelListIsKeptForAShortTime) {
  FakeModelServer ollama;
  ollama.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"a:1","digest":"d1"}]})"));
  // The two replies are given out in order, so the name in an answer tells which probe it came
  // from.
  ollama.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"b:1","digest":"d2"}]})"));
  const auto clock = std::make_shared<base::ManualClock>();
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", ollama.base_url()}}, .clock = clock});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of(server)["models"].dump(), R"(["a:1"])");
  EXPECT_EQ(ollama.requests().size(), 1u);
  // One millisecond short of the limit the list is still kept; the next step reaches the limit
  // exactly, and there it is asked for again.
  clock->advance(kModelProbeKept - std::chrono::milliseconds(1));
  EXPECT_EQ(status_of(server)["models"].dump(), R"(["a:1"])");
  EXPECT_EQ(ollama.requests().size(), 1u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(status_of(server)["models"].dump(), R"(["b:1"])");
  EXPECT_EQ(ollama.requests().size(), 2u);
  // A new short name changes the answer at once: the kept one was made
  // without it.
  write_file(server.home / "config.json", R"({"models":{"bee":"b:1"}})");
  EXPECT_EQ(status_of(server)["models"].dump(), R"(["bee"])");
  // The clock has not moved, so the changed configuration alone caused this request. It gets the
  // last scripted reply once more, and b:1 is shown as "bee".
  EXPECT_EQ(ollama.requests().size(), 3u);
}

// Requests that find no kept answer share one probe: the first asks the
// model server and the others wait for its answer.
TEST(StatusEndpoint, ParallelRequestsOnAColdCacheAskTheModelServerOnce) {
  constexpr std::size_t kRequests = 24;
  FakeModelServer ollama;
  ollama.on(
      "GET", "/api/tags",
      FakeReply{.body = R"({"models":[{"name":"a:1","digest":"d1"}]})", .stall_before_head = true});
  // A clock that stands still keeps the shared answer from growing old while the threads arrive
  // one by one.
  const auto clock = std::make_shared<base::ManualClock>();
  TestServer server(TestServerOptions{.env = {{"OLLAMA_HOST", ollama.base_url()}}, .clock = clock});
  // Sized before the threads start: each thread writes to its own element, so no lock is needed
  // and nothing moves in memory.
  std::vector<std::string> models(kRequests);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kRequests; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    clients.emplace_back([&, i] { models[i] = status_of(server)["models"].dump(); });
  }
  // The model server holds the one request it has, and every other
  // request waits for its answer; or (without sharing) all have asked it.
  testing::eventually([&] {
    const std::size_t asked = ollama.requests().size();
    // With sharing, 1 request is at the model server and 23 wait. The second condition ends the
    // loop early when all 24 have asked, so the failure shows in the count below and not after the
    // guard's minute.
    return (asked == 1 && server.state().model_probes.waiting() == kRequests - 1) ||
           asked == kRequests;
  });
  ollama.release();
  for (auto& client : clients) client.join();
  EXPECT_EQ(ollama.requests().size(), 1u);
  for (const auto& answer : models) EXPECT_EQ(answer, R"(["a:1"])");
  // Each waiter has to take itself off the count once it has its answer.
  EXPECT_EQ(server.state().model_probes.waiting(), 0u);
}

TEST(StatusEndpoint, SessionBusyAndPendingQuestion) {
  TestServer server(TestServerOptions{
      .env = {{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}, {"AGENT_OFFLINE", "1"}}});
  ApiState& state = server.state();
  // The state is set by hand, so no chat turn has to run to make the server look busy.
  set_current_session(state, "chat_0101_000000");
  HostedSession chat;
  chat.id = "chat_0101_000000";
  state.sessions->register_session(std::move(chat));
  // Claiming is what makes the session busy, and it needs the session registered first.
  ASSERT_TRUE(state.sessions->claim("chat_0101_000000"));
  const auto [id, reply] = state.pending_ask->open();
  base::Json status = status_of(server);
  EXPECT_EQ(status["busy"], true);
  EXPECT_EQ(status["session"], "chat_0101_000000");
  EXPECT_EQ(status["ask_pending"], true);
  EXPECT_EQ(status["offline"], true);

  // Question and claim are undone separately, since ask_pending and busy are taken from different
  // parts of the state.
  state.pending_ask->clear();
  state.sessions->hand_back("chat_0101_000000", std::nullopt, {});
  status = status_of(server);
  EXPECT_EQ(status["busy"], false);
  EXPECT_EQ(status["ask_pending"], false);
}

}  // namespace
}  // namespace kavrik::general
