/*
 * Exercises the preferences, cloud and offline endpoints, mostly over HTTP against a test server
 * with its own home folder, and compares each reply with what was stored. Preferences live in
 * gui_prefs.json, while the cloud section and the offline flag share config.json, so a save must
 * merge into the file and not replace what it was not asked to change. Reply and file are checked
 * separately because they can rightly differ, for instance when the environment overrides the
 * stored flag. Table cases start a fresh server each, so nothing stored by one case reaches the
 * next.
 */
#include "kavrik_general/api/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <base/log.h>

#include "support/test_server.h"

namespace kavrik::general {
namespace {

using testing::TestServer;

// The preferences of a home without a usable file, as compact JSON. It is compared as text, so the
// order of the members counts too.
constexpr const char* kDefaults =
    R"({"ui_mode":"auto","ctx":131072,"temp":null,"num_predict":2048,"think":null,)"
    R"("sys_enable":false,"sys_text":"","batch":false,"prefver":2})";

// Returns the exact bytes of a file, or an empty string if it cannot be opened.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends a handwritten POST, so that a test can leave out the Content-Type header. Each entry in
// headers must end with its own line break, because Content-Length follows directly. The result is
// the whole response, status line and headers included, so callers search in it instead of
// comparing it.
std::string post_raw(const TestServer& server, std::string_view path, std::string_view headers,
                     std::string_view body) {
  const std::string port = std::to_string(server.server->port());
  return testing::raw_exchange(
      server.server->port(), "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                 "\r\nConnection: close\r\n" + std::string(headers) +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 std::string(body));
}

TEST(GuiPrefs, LoadedOverTheDefaults) {
  struct Case {
    const char* file;
    std::string prefs;
  };
  // A file without prefver has its temp 0 and think true loaded as null and is reported as version
  // 2, whereas the same values with prefver 1 are kept. Values are not checked for type, so ctx
  // may be "big". Keys that are not among the defaults follow after them in file order. An array
  // or broken JSON counts as no file.
  const std::vector<Case> cases = {
      {nullptr, kDefaults},
      {"[]", kDefaults},
      {"{not json", kDefaults},
      {R"({"temp": 0, "think": true})",
       R"({"ui_mode":"auto","ctx":131072,"temp":null,"num_predict":2048,"think":null,)"
       R"("sys_enable":false,"sys_text":"","batch":false,"prefver":2})"},
      {R"({"temp": 0, "think": true, "prefver": 1})",
       R"({"ui_mode":"auto","ctx":131072,"temp":0,"num_predict":2048,"think":true,)"
       R"("sys_enable":false,"sys_text":"","batch":false,"prefver":1})"},
      {R"({"zz": 1, "ctx": "big", "stt_lang": "de"})",
       R"({"ui_mode":"auto","ctx":"big","temp":null,"num_predict":2048,"think":null,)"
       R"("sys_enable":false,"sys_text":"","batch":false,"prefver":2,"zz":1,"stt_lang":"de"})"},
  };
  for (const auto& c : cases) {
    TestServer server;
    // A null entry means that no preferences file exists, which differs from a file with unusable
    // content.
    if (c.file) server.home.write("gui_prefs.json", c.file);
    const auto reply = server.get("/api/prefs");
    EXPECT_EQ(reply.head.status, 200);
    EXPECT_EQ(reply.body, R"({"prefs":)" + c.prefs + "}") << (c.file ? c.file : "(no file)");
    EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
  }
}

TEST(GuiPrefs, SaveMergesAcceptedKeysAndWritesTheFile) {
  TestServer server;
  server.home.write("gui_prefs.json", R"({"keep": "me"})");
  // The request mixes keys that may and may not be set. stt_lang is accepted although it has no
  // default, "other" is dropped, and prefver and "keep" cannot be changed from outside: prefver
  // stays 2 and "keep" stays "me", as loaded from the file.
  const auto reply = server.post_json(
      "/api/prefs", R"({"stt_lang":"de","prefver":7,"other":1,"keep":"no","ctx":"big",)"
                    R"("temp":null,"batch":true})");
  EXPECT_EQ(reply.head.status, 200);
  EXPECT_EQ(reply.body, R"({"prefs":{"ui_mode":"auto","ctx":"big","temp":null,"num_predict":2048,)"
                        R"("think":null,"sys_enable":false,"sys_text":"","batch":true,"prefver":2,)"
                        R"("keep":"me","stt_lang":"de"}})");
  // The file holds the same members in the same order as the reply, but indented by two spaces and
  // without a final newline.
  EXPECT_EQ(read_file(server.home / "gui_prefs.json"),
            "{\n  \"ui_mode\": \"auto\",\n  \"ctx\": \"big\",\n  \"temp\": null,\n"
            "  \"num_predict\": 2048,\n  \"think\": null,\n  \"sys_enable\": false,\n"
            "  \"sys_text\": \"\",\n  \"batch\": true,\n  \"prefver\": 2,\n  \"keep\": \"me\",\n"
            "  \"stt_lang\": \"de\"\n}");
  // A finished save leaves no temporary file beside the target.
  EXPECT_FALSE(std::filesystem::exists(server.home / "gui_prefs.json.tmp"));
}

TEST(GuiPrefs, ReplyKeepsTheLoadedVersionWhileTheFileGetsTwo) {
  TestServer server;
  server.home.write("gui_prefs.json", R"({"prefver": 1, "ui_mode": "dark"})");
  // An empty object changes no preference but still causes a write, which is what moves the stored
  // version from 1 to 2. The reply shows the version as it was loaded.
  const auto reply = server.post_json("/api/prefs", "{}");
  EXPECT_EQ(base::parseJson(reply.body)["prefs"]["prefver"], 1);
  EXPECT_EQ(base::parseJson(read_file(server.home / "gui_prefs.json"))["prefver"], 2);
}

TEST(GuiPrefs, PostWithoutContentTypeOrBodyRewritesTheFile) {
  TestServer server;
  server.home.write("gui_prefs.json", R"({"temp": 0})");
  // With an empty body no content type is demanded, and the request counts as a save without
  // changes.
  const std::string reply = post_raw(server, "/api/prefs", "", "");
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
  // The stored temp 0 had no prefver beside it, so it was loaded as null. The save then makes that
  // permanent, and the file equals the defaults.
  EXPECT_EQ(base::dumpCompact(base::parseJson(read_file(server.home / "gui_prefs.json"))),
            kDefaults);
}

TEST(GuiPrefs, BodyWithoutJsonTypeIsRefusedAndNothingWritten) {
  TestServer server;
  // As soon as there is a body, a missing type is refused just like a wrong one.
  const std::vector<std::string> headers = {"", "Content-Type: text/plain\r\n"};
  for (const auto& header : headers) {
    const std::string reply = post_raw(server, "/api/prefs", header, R"({"batch":true})");
    EXPECT_NE(reply.find("HTTP/1.1 415"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Expected request with `Content-Type: application/json`"),
              std::string::npos);
  }
  // There was no file before, so its absence shows that the refusal came before any write.
  EXPECT_FALSE(std::filesystem::exists(server.home / "gui_prefs.json"));
}

TEST(GuiPrefs, UnwritableHomeAnswers500) {
  TestServer server;
  // A file where the home's folder would have to be.
  auto state =
      std::make_shared<ApiState>(server.home / "file" / "home", server.home.path(), fixed_env({}));
  server.home.write("file", "x");
  // The handler is called directly with its own state, because the server's home is writable.
  // "file" is a regular file, so no folder can be made below it, and the system's error text ends
  // up in the reply.
  const Reply reply = handle_save_prefs(*state, base::Json::object());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"Not a directory"})");
}

// One save of the cloud section. A null config means no config.json beforehand, and a null body
// means a request without any body.
struct CloudCase {
  const char* what;
  const char* config;
  const char* body;
  const char* reply;
  // The cloud section and offline flag stored afterwards.
  const char* cloud;
  bool offline;
};

TEST(CloudSettings, MergesTrimsAndEnables) {
  const std::vector<CloudCase> cases = {
      {"enable without a model", nullptr,
       R"({"enabled":true,"base_url":"  https://c.example/v1// ","model":""})",
       R"({"cloud":{"enabled":false,"base_url":"https://c.example/v1","model":"","has_key":false}})",
       R"({"base_url":"https://c.example/v1","model":"","enabled":false})", false},
      {"enable with url and model leaves offline", R"({"offline_mode":true})",
       R"({"enabled":true,"base_url":"https://c.example","model":"m1","api_key":"sk-1"})",
       R"({"cloud":{"enabled":true,"base_url":"https://c.example","model":"m1","has_key":true}})",
       R"({"base_url":"https://c.example","model":"m1","api_key":"sk-1","enabled":true})", false},
      {"blank key keeps the stored one",
       R"({"cloud":{"api_key":"sk-old","x":1,"enabled":true,"base_url":"u","model":"m"}})",
       R"({"api_key":"   ","enabled":"yes"})",
       R"({"cloud":{"enabled":false,"base_url":"u","model":"m","has_key":true}})",
       R"({"api_key":"sk-old","x":1,"enabled":false,"base_url":"u","model":"m"})", false},
      {"non-text values become empty", nullptr, R"({"base_url":5,"model":null})",
       R"({"cloud":{"enabled":false,"base_url":"","model":"","has_key":false}})",
       R"({"base_url":"","model":"","enabled":false})", false},
      {"no body keeps everything but recomputes enabled",
       R"({"offline_mode":true,"cloud":{"enabled":true,"model":"m"}})", nullptr,
       R"({"cloud":{"enabled":false,"base_url":"","model":"m","has_key":false}})",
       R"({"enabled":false,"model":"m"})", true},
  };
  for (const auto& c : cases) {
    TestServer server;
    if (c.config) server.home.write("config.json", c.config);
    if (c.body) {
      const auto reply = server.post_json("/api/cloud", c.body);
      EXPECT_EQ(reply.head.status, 200) << c.what;
      EXPECT_EQ(reply.body, c.reply) << c.what;
    } else {
      // Without a body enabled is still worked out again: the stored section has a model but no
      // URL, so it turns false. The missing base_url is shown as empty in the reply but not added
      // to the file, and offline mode stays on.
      const std::string raw = post_raw(server, "/api/cloud", "", "");
      EXPECT_NE(raw.find("HTTP/1.1 200"), std::string::npos) << raw;
      EXPECT_NE(raw.find(c.reply), std::string::npos) << c.what << raw;
    }
    const auto config = load_config(server.home / "config.json");
    ASSERT_TRUE(config) << c.what;
    // The stored section may hold the key itself, while the reply only says through has_key
    // whether there is one.
    EXPECT_EQ(base::dumpCompact(config->cloud), c.cloud) << c.what;
    EXPECT_EQ(config->offline_mode, c.offline) << c.what;
    struct stat info {};
    ASSERT_EQ(::stat((server.home / "config.json").c_str(), &info), 0);
    // The file can contain the API key, so only its owner may read or write it, whether it was
    // newly made or existed before.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
  }
}

TEST(OfflineSettings, NeedsABooleanAndGuardsTheCloud) {
  struct Case {
    const char* what;
    const char* config;
    const char* body;
    std::map<std::string, std::string> env;
    int status;
    const char* reply;
    // offline_mode stored afterwards; nullopt: config.json untouched.
    std::optional<bool> stored;
  };
  // A complete cloud setup in use, the one situation in the table where going offline is refused.
  const char* cloud_on =
      R"({"offline_mode":false,"cloud":{"enabled":true,"base_url":"u","model":"m"}})";
  // The text "false", a missing member and an array are refused instead of being read as some
  // boolean. A conflict with the cloud gives 409 and arises only when switching to offline. In the
  // last case the file gets the requested false, but the reply is true because AGENT_OFFLINE
  // overrides it.
  const std::vector<Case> cases = {
      {"offline", nullptr, R"({"offline":true})", {}, 200, R"({"offline":true})", true},
      {"online",
       R"({"offline_mode":true})",
       R"({"offline":false})",
       {},
       200,
       R"({"offline":false})",
       false},
      {"text is no boolean",
       R"({"offline_mode":true})",
       R"({"offline":"false"})",
       {},
       400,
       R"({"error":"`offline` must be a JSON boolean"})",
       std::nullopt},
      {"missing member",
       R"({"offline_mode":true})",
       "{}",
       {},
       400,
       R"({"error":"`offline` must be a JSON boolean"})",
       std::nullopt},
      {"not an object",
       R"({"offline_mode":true})",
       "[false]",
       {},
       400,
       R"({"error":"`offline` must be a JSON boolean"})",
       std::nullopt},
      {"cloud needs the network",
       cloud_on,
       R"({"offline":true})",
       {},
       409,
       R"({"error":"cloud_requires_network"})",
       std::nullopt},
      {"online with the cloud",
       cloud_on,
       R"({"offline":false})",
       {},
       200,
       R"({"offline":false})",
       false},
      {"environment decides the reply",
       nullptr,
       R"({"offline":false})",
       {{"AGENT_OFFLINE", "1"}},
       200,
       R"({"offline":true})",
       false},
  };
  for (const auto& c : cases) {
    TestServer server({.env = c.env});
    if (c.config) server.home.write("config.json", c.config);
    // Taken before the request, so that a refusal can be shown to leave the file the same byte for
    // byte.
    const std::string before = c.config ? read_file(server.home / "config.json") : "";
    const auto reply = server.post_json("/api/offline", c.body);
    EXPECT_EQ(reply.head.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.reply) << c.what;
    if (!c.stored) {
      EXPECT_EQ(read_file(server.home / "config.json"), before) << c.what;
      continue;
    }
    const auto config = load_config(server.home / "config.json");
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(config->offline_mode, *c.stored) << c.what;
  }
}

TEST(OfflineSettings, NoBodyNeverTurnsOfflineOff) {
  TestServer server;
  server.home.write("config.json", R"({"offline_mode":true})");
  // No body is accepted for preferences and cloud, but here it would leave the wanted value open,
  // so it is an error and the stored true remains.
  const std::string reply = post_raw(server, "/api/offline", "", "");
  EXPECT_NE(reply.find("HTTP/1.1 400"), std::string::npos) << reply;
  EXPECT_TRUE(load_config(server.home / "config.json")->offline_mode);
}

TEST(ConfigWrites, UnreadableConfigAnswers500AndIsLeftAlone) {
  const std::vector<std::pair<const char*, const char*>> requests = {
      {"/api/cloud", R"({"model":"m"})"}, {"/api/offline", R"({"offline":true})"}};
  for (const auto& [path, body] : requests) {
    TestServer server;
    // The text breaks off before its closing braces but contains a key. Falling back to defaults
    // and saving would lose that key, so the request has to fail instead.
    const std::string broken = R"({"cloud": {"api_key": "sk-secret" )";
    server.home.write("config.json", broken);
    const auto reply = server.post_json(path, body);
    EXPECT_EQ(reply.head.status, 500) << path;
    EXPECT_EQ(reply.body, R"({"error":")" + (server.home / "config.json").string() +
                              R"(: not a readable configuration; left unchanged"})")
        << path;
    EXPECT_EQ(read_file(server.home / "config.json"), broken) << path;
    // The message names the file but must not quote its content, as a parser's own message might.
    EXPECT_EQ(reply.body.find("sk-secret"), std::string::npos);
  }
  // A folder in the file's place cannot be read either.
  TestServer server;
  // This must not be mistaken for a missing file, which would be answered by creating a new one.
  server.home.folder("config.json");
  const auto reply = server.post_json("/api/offline", R"({"offline":true})");
  EXPECT_EQ(reply.head.status, 500);
  EXPECT_TRUE(std::filesystem::is_directory(server.home / "config.json"));
}

TEST(ConfigWrites, ApiKeyNeverInARepliesOrTheLog) {
  // The capture is created before the server and destroyed after it, so messages from starting and
  // stopping fall within its lifetime.
  const base::LogCapture log;
  TestServer server;
  const std::string key = "sk-very-secret-key-123";
  std::vector<HttpResponse> replies;
  replies.push_back(server.post_json(
      "/api/cloud",
      R"({"enabled":true,"base_url":"https://c.example","model":"m","api_key":")" + key + R"("})"));
  // This request carries no key, so a key in its reply could only have come from the stored
  // configuration.
  replies.push_back(server.post_json("/api/cloud", R"({"model":"m2"})"));
  replies.push_back(server.post_json("/api/offline", R"({"offline":true})"));
  replies.push_back(server.post_json("/api/offline", R"({"offline":false})"));
  replies.push_back(server.get("/api/prefs"));
  replies.push_back(server.post_json("/api/prefs", R"({"ui_mode":"dark"})"));
  replies.push_back(server.get("/api/status"));
  replies.push_back(server.get("/"));
  EXPECT_EQ(
      replies[0].body,
      R"({"cloud":{"enabled":true,"base_url":"https://c.example","model":"m","has_key":true}})");
  // Index 2 is the switch to offline. It is refused because the cloud is still enabled after the
  // second save, which puts an error reply among those searched.
  EXPECT_EQ(replies[2].head.status, 409);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.body.find(key), std::string::npos) << reply.body;
    for (const auto& header : reply.head.headers) {
      EXPECT_EQ(header.value.find(key), std::string::npos);
    }
  }
  for (const auto& entry : log.entries()) {
    EXPECT_EQ(entry.message.find(key), std::string::npos) << entry.message;
  }
  // The key did reach the file, so the searches above looked for something that was really stored.
  EXPECT_NE(read_file(server.home / "config.json").find(key), std::string::npos);
}

TEST(ConfigWrites, ConcurrentSavesLoseNoUpdate) {
  TestServer server;
  // Each request sets a different member, four in config.json and nine in gui_prefs.json, so a
  // save that overwrote another with old data would show up as a missing value. None of them
  // enables the cloud, so the offline request succeeds in whatever order they run.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"/api/cloud", R"({"base_url":"https://c.example"})"},
      {"/api/cloud", R"({"model":"m"})"},
      {"/api/cloud", R"({"api_key":"k"})"},
      {"/api/offline", R"({"offline":true})"},
      {"/api/prefs", R"({"ui_mode":"dark"})"},
      {"/api/prefs", R"({"ctx":1})"},
      {"/api/prefs", R"({"temp":0.5})"},
      {"/api/prefs", R"({"num_predict":9})"},
      {"/api/prefs", R"({"think":false})"},
      {"/api/prefs", R"({"sys_enable":true})"},
      {"/api/prefs", R"({"sys_text":"s"})"},
      {"/api/prefs", R"({"batch":true})"},
      {"/api/prefs", R"({"stt_lang":"fr"})"},
  };
  for (int round = 0; round < 3; ++round) {
    // Each round starts without files, so values left from the round before cannot hide a lost
    // update and creating the files is contested too.
    std::filesystem::remove(server.home / "config.json");
    std::filesystem::remove(server.home / "gui_prefs.json");
    std::vector<std::thread> threads;
    for (const auto& [path, body] : writes) {
      // Each thread gets its own copies of path and body, since the loop moves on while it runs.
      threads.emplace_back([&server, path = path, body = body] {
        EXPECT_EQ(server.post_json(path, body).head.status, 200);
      });
    }
    // The files are read only after all requests have been answered.
    for (auto& thread : threads) thread.join();
    const auto config = load_config(server.home / "config.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(base::dumpCompact(cloud_view(*config)),
              R"({"enabled":false,"base_url":"https://c.example","model":"m","has_key":true})");
    EXPECT_TRUE(config->offline_mode);
    // temp 0.5 and think false survive the later loads because the saved file carries prefver 2.
    // stt_lang comes last as it has no place among the defaults.
    EXPECT_EQ(base::dumpCompact(load_gui_prefs(server.home.path())),
              R"({"ui_mode":"dark","ctx":1,"temp":0.5,"num_predict":9,"think":false,)"
              R"("sys_enable":true,"sys_text":"s","batch":true,"prefver":2,"stt_lang":"fr"})");
  }
}

TEST(CurrentSession, StoredAndCleared) {
  // The state is used without a server, and the current session is set and read directly on it.
  ApiState state("/nowhere", "/work", fixed_env({}));
  set_current_session(state, "chat_0101_120000");
  EXPECT_EQ(state.session(), "chat_0101_120000");
  // An empty optional clears the choice, which differs from choosing an empty name.
  set_current_session(state, std::nullopt);
  EXPECT_EQ(state.session(), std::nullopt);
}

}  // namespace
}  // namespace kavrik::general
