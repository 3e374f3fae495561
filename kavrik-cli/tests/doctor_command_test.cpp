/*
 * Compares the text of the `doctor` report, from the functions that format one line up to whole
 * runs. DoctorRun starts the built program with a temporary home, working directory and loopback
 * servers, while DoctorInProcess calls run_doctor with a DoctorSetup whose environment, folders
 * and probe limit it controls. The report runs in a fixed order: head with the engine, Ollama,
 * models, decider, skills, MCP servers. Tests therefore often anchor on its start or its end and
 * leave the rest open. A service that cannot be reached is a line in the report and the run still
 * succeeds; a lost working directory ends it early.
 */
#include "kavrik_cli/doctor_command.h"

#include <gtest/gtest.h>

#include <base/files.h>
#include <base/json.h>
#include <base/testing/temp_dir.h>

#include <kavrik_agent/decider/decider_mode.h>

#include <fstream>
#include <sstream>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/mcp_peers.h"
#include "support/process_probe.h"

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

// The probabilities arrive with "task" first; the report prints them sorted by name, with
// "question" first.
constexpr std::string_view kIntentReply =
    R"({"model":"d1:latest","answers":{"intent":{"type":"choice","choice":"task",)"
    R"("probabilities":{"task":0.75,"question":0.25},"confidence":0.5}}})";

// The line shown when no decider is configured, with the default model's name. It is one whole
// line, so it can be joined with its neighbours into an expected ending.
const std::string kDeciderOff =
    "decider      : off (config `decider.mode`: shadow | on; model d1:latest)\n";
// The count the built program reports in these runs. The in-process fixture uses a temporary
// program folder and gets 0 instead.
const std::string kSkills = "skills       : 14\n";

TEST(DoctorLinesTest, ModelLinesPadTheNameAndRightAlignTheSize) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string capability;
    std::string line;
  };
  // A GB is 2^30 bytes: 5000000000 / 1073741824 is 4.66, shown as 4.7. Names are padded to 38
  // characters, not bytes: "qwen3:8b" has 8 and gets 30 spaces, and the name with the accented
  // letter has 7 and gets 31. The number is right-aligned in five places, which 1000.0 overflows
  // by one. A size of 0 leaves its column blank, and a name of 40 characters is not cut.
  const Case cases[] = {
      {"qwen3:8b", 5000000000, "thinking",
       "  qwen3:8b" + std::string(30, ' ') + "   4.7 GB  thinking"},
      {"tiny:latest", 0, "-", "  tiny:latest" + std::string(27, ' ') + "           -"},
      {"caf\u00e9:1b", 1073741824000, "?",
       "  caf\u00e9:1b" + std::string(31, ' ') + " 1000.0 GB  ?"},
      {std::string(40, 'm'), 107374182, "-", "  " + std::string(40, 'm') + "   0.1 GB  -"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doctor_model_line(c.name, c.size, c.capability), c.line) << c.name;
  }
}

// Two names point to the same tag, and the map is ordered by name, so "alpha" wins over "fast"
// although it is listed second. A tag without a configured name is shown as it is.
TEST(DoctorLinesTest, TheFirstConfiguredNameOfATagIsShown) {
  const std::map<std::string, std::string> models = {
      {"fast", "qwen3:8b"}, {"alpha", "qwen3:8b"}, {"small", "tiny:latest"}};
  EXPECT_EQ(model_display_name(models, "qwen3:8b"), "alpha");
  EXPECT_EQ(model_display_name(models, "tiny:latest"), "small");
  EXPECT_EQ(model_display_name(models, "other:1b"), "other:1b");
  EXPECT_EQ(model_display_name({}, "other:1b"), "other:1b");
}

// Numbered from 1 in listing order, so the cut after eight is easy to see: twelve tools show t1 to
// t8 and "+4 more".
ServerManifest tools_named(int count) {
  ServerManifest manifest;
  for (int i = 1; i <= count; ++i) manifest.tools.push_back({.name = "t" + std::to_string(i)});
  return manifest;
}

TEST(DoctorLinesTest, ServerLinesListEightToolsAndTheUnroutedCategories) {
  ServerConfig stdio;
  stdio.command = "node";
  ServerConfig http;
  http.url = "http://127.0.0.1:9/mcp";
  ServerConfig tagged = stdio;
  // The warning gathers the server's own categories and those of its single tools. "foo" occurs in
  // both and is named once, the names come out sorted, and "Web" and "CODE" count as routed
  // despite their capitals. That leaves alpha, foo and zeta.
  tagged.categories = {"files", "foo", "Web"};
  tagged.tools["t1"] = std::vector<std::string>{"zeta", "foo", "memory"};
  tagged.tools["t2"] = ToolTagFull{{"alpha", "CODE"}, "always"};
  const ServerManifest twelve = tools_named(12);
  const ServerManifest eight = tools_named(8);
  const ServerManifest none;
  struct Case {
    std::string name;
    const ServerConfig* entry;
    // Null stands for a server without a listing. Its line reads the same as that of a server
    // whose listing is empty.
    const ServerManifest* tools;
    std::string line;
  };
  const Case cases[] = {
      {"many", &stdio, &twelve,
       "  many                 stdio  12 tools: t1, t2, t3, t4, t5, t6, t7, t8 (+4 more)"},
      {"eight", &stdio, &eight,
       "  eight                stdio  8 tools: t1, t2, t3, t4, t5, t6, t7, t8"},
      {"web", &http, nullptr, "  web                  http  0 tools: "},
      {"empty", &stdio, &none, "  empty                stdio  0 tools: "},
      {"a-very-long-server-name", &stdio, &none, "  a-very-long-server-name stdio  0 tools: "},
      {"tagged", &tagged, &eight,
       "  tagged               stdio  8 tools: t1, t2, t3, t4, t5, t6, t7, t8  \u26a0 unrouted "
       "categories: alpha, foo, zeta"},
  };
  // The transport follows from the entry: `command` gives stdio and `url` gives http. A name
  // longer than its column is not cut but pushes the rest to the right.
  for (const Case& c : cases) {
    EXPECT_EQ(doctor_server_line(c.name, *c.entry, c.tools), c.line) << c.name;
  }
}

// The built program in a temporary agent home and working directory.
class DoctorRun : public ::testing::Test {
 protected:
  ProcessOutcome run(std::vector<std::string> args = {},
                     std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a test can pass its own HOME or KAVRIK_HOME and
    // keep it.
    env.emplace("HOME", (temp_ / "home").string());
    env.emplace("KAVRIK_HOME", home().string());
    // Goes last, so the arguments a test passes stand before the command, where --backend and
    // --base-url are given.
    args.push_back("doctor");
    return run_kavrik(args, env, "", work());
  }
  fs::path home() const { return temp_.folder("kavrik-home"); }
  fs::path work() const { return temp_.folder("work"); }
  void write(const fs::path& path, std::string_view text) const {
    // An ofstream does not create folders. A second write to the same path replaces the file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Once this file exists the head of the report says "present" instead of "defaults", so a test
  // that calls this has to expect that state.
  void write_config(const base::Json& config) const {
    write(home() / "config.json", config.dump());
  }
  // The first lines, down to the engine line.
  std::string head(std::string_view state, std::string_view offline = "false",
                   std::string_view engine = "Ollama") const {
    // The version is spelled out here, so a new program version needs this text changed too.
    return "kavrik 0.5.2\nagent home   : " + home().string() +
           "\nconfig       : " + (home() / "config.json").string() + " (" + std::string(state) +
           ")\n" + "offline mode : " + std::string(offline) +
           "\nengine       : " + std::string(engine) + "\n";
  }

  // googletest builds the fixture anew for each test, so no configuration or manifest cache passes
  // from one test to the next.
  base::testing::TempDir temp_{"kavrik-doctor"};
};

// The text between `open` and the next ")\n" after it.
std::string reason_after(const std::string& text, const std::string& open) {
  // The reason comes from the failed connection and its wording is not fixed, so a test cuts it
  // out and puts it back into the expected text to compare the rest exactly. Ending at ")\n"
  // rather than ")" keeps a reason with parentheses of its own whole. If `open` is missing, the
  // returned marker makes the comparison fail and says why.
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  const std::size_t from = start + open.size();
  return text.substr(from, text.find(")\n", from) - from);
}

TEST_F(DoctorRun, ABareMachineGetsTheShortReportAndSuccess) {
  const std::string url = kavrik::testing::unused_loopback_url();
  // The extra slashes must be gone in the report, which shows the bare address.
  const ProcessOutcome outcome = run({}, {{"OLLAMA_HOST", url + "//"}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string reason = reason_after(outcome.out, url + " ... unreachable (");
  // The reason names the path that was tried, so it shows which request decides between ok and
  // unreachable.
  EXPECT_NE(reason.find("/api/version"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out, head("defaults") + "ollama       : " + url + " ... unreachable (" +
                             reason + ")\n" + kDeciderOff + kSkills + "mcp servers  : 0\n");
}

TEST_F(DoctorRun, TheDefaultOllamaAddressIsShownWithoutAnySetting) {
  const ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // An Ollama may or may not be running on the test machine, so the check stops before the
  // outcome.
  EXPECT_NE(outcome.out.find("\nollama       : http://127.0.0.1:11434 ... "), std::string::npos)
      << outcome.out;
}

TEST_F(DoctorRun, OllamaModelsGetTheirNamesSizesAndCapabilities) {
  FakeModelServer ollama;
  ollama.on("GET", "/api/version", FakeReply::json(R"({"version":"0.12.3"})"));
  ollama.on(
      "GET", "/api/tags",
      FakeReply::json(R"({"models":[{"name":"qwen3:8b","size":5000000000},)"
                      R"({"name":"tiny:latest","size":0},{"name":"odd:1b","size":1073741824}]})"));
  // The three replies are used in the order of the model list: "thinking" for qwen3:8b, no special
  // capability and so "-" for tiny:latest, and a server error, shown as "?", for odd:1b.
  ollama.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion","thinking"]})"));
  ollama.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion"]})"));
  ollama.on("POST", "/api/show", FakeReply::json("{}", 500));
  ollama.on("POST", "/v1/systemone", FakeReply::json(std::string(kIntentReply)));
  // The configured address ends in a slash that the report drops. Of the two names for qwen3:8b
  // the report shows "fast", the first in order.
  write_config({{"ollama_host", ollama.base_url() + "/"},
                {"models", {{"fast", "qwen3:8b"}, {"zz", "qwen3:8b"}}},
                {"decider", {{"mode", "shadow"}, {"model", "d1:latest"}}}});
  const ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;

  // Only the mode is set: the default model is the one the configuration names, so the description
  // comes out the same as the program's.
  DeciderConfig shadow;
  shadow.mode = DeciderMode::Shadow;
  const std::string probe_prefix = "decider      : Shadow \u00b7 d1:latest ok (";
  // The probe's duration changes from run to run, so its digits are cut out, checked, and put back
  // into the expected text.
  const std::string ms =
      outcome.out.substr(outcome.out.find(probe_prefix) + probe_prefix.size(),
                         outcome.out.find(" ms)", outcome.out.find(probe_prefix)) -
                             outcome.out.find(probe_prefix) - probe_prefix.size());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
  EXPECT_EQ(outcome.out,
            head("present") + "ollama       : " + ollama.base_url() +
                " ... ok (v0.12.3)\nmodels       : 3\n" + "  fast" + std::string(34, ' ') +
                "   4.7 GB  thinking\n  tiny:latest" + std::string(27, ' ') +
                "           -\n  odd:1b" + std::string(32, ' ') + "   1.0 GB  ?\n" +
                "decider      : " + describe_decider_mode(shadow).value() + "\n" + probe_prefix +
                ms +
                " ms) probe answer: Choice { choice: \"task\", probabilities: {\"question\": "
                "0.25, \"task\": 0.75}, confidence: 0.5 }\n" +
                kSkills + "mcp servers  : 0\n");

  std::vector<std::string> shown;
  std::string decider_body;
  for (const auto& request : ollama.requests()) {
    if (request.path == "/api/show") shown.push_back(base::parseJson(request.body).at("model"));
    if (request.path == "/v1/systemone") decider_body = request.body;
  }
  // Requests carry the tags, not the configured names: "fast" appears in the report, but the
  // server is asked about "qwen3:8b".
  EXPECT_EQ(shown, (std::vector<std::string>{"qwen3:8b", "tiny:latest", "odd:1b"}));
  const base::Json decider = base::parseJson(decider_body);
  EXPECT_EQ(decider.at("model"), "d1:latest");
  // The probe sends a fixed message in the same form that `decide` uses for a message without
  // progress.
  EXPECT_EQ(decider.at("state"),
            "Latest user message to a coding/office agent:\n\"\"\"\nAre you capable of software "
            "development ?\n\"\"\"\n\nSession so far: no tool calls have been made yet.");
  EXPECT_TRUE(decider.at("questions").contains("intent"));
}

// A reachable Ollama with an empty list gets a hint, and a list of the wrong type gets an error.
// Either way the decider, skills and MCP lines still follow.
TEST_F(DoctorRun, TheModelListFailsOrIsEmptyInItsOwnLine) {
  struct Case {
    std::string tags;
    std::string models_line;
  };
  const Case cases[] = {
      {R"({"models":[]})", "models       : none installed (try `ollama pull gemma4:e2b`)\n"},
      {R"({"models":"none"})", "models       : error: error decoding response body"},
  };
  for (const Case& c : cases) {
    FakeModelServer ollama;
    ollama.on("GET", "/api/version", FakeReply::json(R"({"version":"1.0"})"));
    ollama.on("GET", "/api/tags", FakeReply::json(c.tags));
    const ProcessOutcome outcome = run({}, {{"OLLAMA_HOST", ollama.base_url()}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string ok = "ollama       : " + ollama.base_url() + " ... ok (v1.0)\n";
    // Position 0 means the report starts with this text. The error case gives just the beginning
    // of its line, so further detail may follow it.
    ASSERT_EQ(outcome.out.find(head("defaults") + ok + c.models_line), 0u) << outcome.out;
    EXPECT_TRUE(outcome.out.ends_with(kDeciderOff + kSkills + "mcp servers  : 0\n")) << outcome.out;
  }
}

TEST_F(DoctorRun, ALocalOpenAiEngineIsProbedBesideOllama) {
  FakeModelServer engine;
  engine.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"m"}]})"));
  FakeModelServer refusing;
  refusing.on("GET", "/v1/models", FakeReply::json(R"({"error":"no key"})", 401));
  const std::string ollama = kavrik::testing::unused_loopback_url();
  struct Case {
    std::vector<std::string> args;
    std::string engine;
    std::string probe;
  };
  // The slashes after /v1 are cut in the engine line. A refusal with status 401 is reported as
  // unreachable, the same as an address where nothing listens.
  const Case cases[] = {
      {{"--backend", "lmstudio", "--base-url", engine.base_url() + "/v1//"},
       "LM Studio @ " + engine.base_url() + "/v1",
       "ok"},
      {{"--backend", "openai", "--base-url", refusing.base_url() + "/v1"},
       "OpenAI-compatible @ " + refusing.base_url() + "/v1",
       "unreachable"},
      {{"--backend", "lmstudio", "--base-url", ollama + "/v1"},
       "LM Studio @ " + ollama + "/v1",
       "unreachable"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome =
        run(c.args, {{"OLLAMA_HOST", ollama}, {"KAVRIK_API_KEY", "sk-test"}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The engine's probe stands between the head and the Ollama line, and Ollama is still probed
    // although another backend was chosen.
    EXPECT_EQ(outcome.out.find(head("defaults", "false", c.engine) + "openai engine: " + c.probe +
                               "\nollama       : " + ollama + " ... unreachable ("),
              0u)
        << outcome.out;
  }
  // Just the first case points at this server, so it sees one request, which carries the key from
  // the environment as a bearer token.
  ASSERT_EQ(engine.requests().size(), 1u);
  EXPECT_EQ(engine.requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(DoctorRun, AnUnusableBackendChoiceIsTheEngineLine) {
  const std::string ollama = kavrik::testing::unused_loopback_url();
  const ProcessOutcome outcome = run({"--backend", "openai"}, {{"OLLAMA_HOST", ollama}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The error text takes the engine's place in the head. The Ollama line follows at once, so there
  // is no "openai engine" line for a backend without an address.
  EXPECT_EQ(outcome.out.find(head("defaults", "false",
                                  "error: backend \"openai\" (from --backend) needs "
                                  "local_backend.base_url, the server's /v1 URL") +
                             "ollama       : "),
            0u)
      << outcome.out;
}

TEST_F(DoctorRun, AnEnabledCloudIsNamedAndOfflineHidesIt) {
  // A local_backend address alone does not switch the engine, which stays Ollama. The cloud
  // address loses its trailing slash in the report.
  write_config(
      {{"cloud", {{"enabled", true}, {"base_url", "https://cloud.invalid/v1/"}, {"model", "big"}}},
       {"local_backend", {{"base_url", "http://127.0.0.1:9/v1"}}}});
  const std::string ollama = kavrik::testing::unused_loopback_url();
  const ProcessOutcome online = run({}, {{"OLLAMA_HOST", ollama}});
  EXPECT_EQ(online.out.find(
                head("present", "false", "Ollama (cloud enabled: big @ https://cloud.invalid/v1)") +
                "ollama       : "),
            0u)
      << online.out;
  // The same configuration with the offline switch set: the head says "true" and the engine line
  // no longer mentions the cloud.
  const ProcessOutcome offline = run({}, {{"OLLAMA_HOST", ollama}, {"AGENT_OFFLINE", "1"}});
  EXPECT_EQ(offline.out.find(head("present", "true") + "ollama       : "), 0u) << offline.out;
}

TEST_F(DoctorRun, ADeciderThatCannotBeReachedLeavesTheHeuristics) {
  write_config({{"decider", {{"mode", "on"}, {"model", "tiny-decider"}, {"timeout_ms", 0}}}});
  const std::string ollama = kavrik::testing::unused_loopback_url();
  const ProcessOutcome outcome = run({}, {{"OLLAMA_HOST", ollama}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  DeciderConfig on;
  on.mode = DeciderMode::On;
  on.model = "tiny-decider";
  const std::string description = "decider      : " + describe_decider_mode(on).value() + "\n";
  const std::string failed = "decider      : On \u00b7 tiny-decider unavailable (";
  const std::size_t at = outcome.out.find(description + failed);
  ASSERT_NE(at, std::string::npos) << outcome.out;
  // Searching from the line feed before the skills line leaves the decider line without its own,
  // so the ends_with check below can match its last words.
  const std::size_t skills = outcome.out.find("\n" + kSkills);
  ASSERT_NE(skills, std::string::npos) << outcome.out;
  const std::string decider_line =
      outcome.out.substr(at + description.size(), skills - at - description.size());
  EXPECT_TRUE(decider_line.ends_with("); heuristics stand")) << decider_line;
  // The line must be longer than its two fixed parts together, which means a reason stands between
  // the parentheses.
  EXPECT_GT(decider_line.size(), failed.size() + std::string("); heuristics stand").size());
  EXPECT_TRUE(outcome.out.ends_with(kSkills + "mcp servers  : 0\n")) << outcome.out;
}

TEST_F(DoctorRun, McpServersAreProbedAndListedByName) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const ServerConfig everything = kavrik::testing::node_peer_entry(
      "node_modules/@modelcontextprotocol/server-everything/dist/index.js");
  // "bare" has neither command nor url and is still listed, as stdio with no tools. The servers
  // are given out of order here and come out sorted by name.
  base::Json servers = {
      {"everything", {{"command", *everything.command}, {"args", everything.args}}},
      {"many",
       {{"command", KAVRIK_FAKE_MCP_SERVER},
        {"args", {"many-tools"}},
        {"categories", {"files", "foo"}},
        {"tools", {{"t1", {"bar", "web"}}}}}},
      {"web", {{"url", kavrik::testing::unused_loopback_url() + "/mcp"}}},
      {"bare", base::Json::object()},
  };
  write(home() / "mcp.json", base::Json{{"mcpServers", servers}}.dump());
  // Not valid JSON: a cache that cannot be parsed must not stop the probes, and the run replaces
  // it.
  write(home() / "mcp_manifest_cache.json", "stale");
  const ProcessOutcome outcome = run({}, {{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The listing of thirteen tools shows eight and "+5 more". For "many" the warning joins "foo"
  // from the server with "bar" from its tool t1, while "files" and "web" are routed and stay out.
  EXPECT_TRUE(outcome.out.ends_with(
      kSkills +
      "mcp servers  : 4\n"
      "  (probing, up to 10s each)\n"
      "  bare                 stdio  0 tools: \n"
      "  everything           stdio  13 tools: echo, get-annotated-message, get-env, "
      "get-resource-links, get-resource-reference, get-structured-content, get-sum, "
      "get-tiny-image (+5 more)\n"
      "  many                 stdio  12 tools: t1, t2, t3, t4, t5, t6, t7, t8 (+4 more)  "
      "\u26a0 unrouted categories: bar, foo\n"
      "  web                  http  0 tools: \n"))
      << outcome.out;
  // The listing is kept for the agent's next start.
  const std::string cache = base::readFile(home() / "mcp_manifest_cache.json").value();
  EXPECT_NE(cache.find("get-tiny-image"), std::string::npos) << cache;
}

TEST_F(DoctorRun, AProjectFileRunsOnlyWhenTheSwitchIsOn) {
  // Each project server is given a path in this folder as its last argument. Whether that path
  // exists after a run tells if the server was started.
  const fs::path started = temp_.folder("started");
  base::Json project = base::Json::object();
  for (const char* name : {"p1", "p2"}) {
    project[name] = {{"command", KAVRIK_FAKE_MCP_SERVER},
                     {"args", {"tools", (started / name).string()}}};
  }
  write(work() / ".mcp.json", base::Json{{"mcpServers", project}}.dump());
  write(home() / "mcp.json",
        base::Json{
            {"mcpServers", {{"u1", {{"command", KAVRIK_FAKE_MCP_SERVER}, {"args", {"tools"}}}}}}}
            .dump());
  const std::string ollama = kavrik::testing::unused_loopback_url();
  struct Case {
    std::optional<std::string> project_switch;
    std::string tail;
    bool runs;
  };
  const std::string u1 = "  u1                   stdio  1 tools: only\n";
  const std::string p =
      "  p1                   stdio  1 tools: only\n"
      "  p2                   stdio  1 tools: only\n";
  // "on" starts the project's servers; no setting, "off" and "maybe" leave them alone, and then
  // they are not counted either. The "on" case has to stay last, because the files it leaves in
  // `started` remain for the rest of the loop.
  const Case cases[] = {
      {std::nullopt, "mcp servers  : 1\n  (probing, up to 10s each)\n" + u1, false},
      {"off", "mcp servers  : 1\n  (probing, up to 10s each)\n" + u1, false},
      {"maybe", "mcp servers  : 1\n  (probing, up to 10s each)\n" + u1, false},
      {"on", "mcp servers  : 3 (2 from .mcp.json)\n  (probing, up to 10s each)\n" + p + u1, true},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = {{"OLLAMA_HOST", ollama}};
    if (c.project_switch) env["AGENT_PROJECT_MCP"] = *c.project_switch;
    const ProcessOutcome outcome = run({}, env);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The project's servers are merged into the one sorted list, so p1 and p2 come before u1. The
    // count names how many came from the project file.
    EXPECT_TRUE(outcome.out.ends_with(kSkills + c.tail)) << outcome.out;
    EXPECT_EQ(fs::exists(started / "p1"), c.runs) << c.project_switch.value_or("unset");
    EXPECT_EQ(fs::exists(started / "p2"), c.runs) << c.project_switch.value_or("unset");
  }
}

// In-process runs, for what the program's own run cannot steer: a short
// probe limit and a working directory that is gone.
class DoctorInProcess : public ::testing::Test {
 protected:
  DoctorSetup setup() const {
    DoctorSetup setup;
    // Takes the address by value and answers for OLLAMA_HOST alone, so the variables of the test
    // process do not reach the report through this function.
    setup.env = [url = ollama_](const std::string& name) -> std::optional<std::string> {
      if (name == "OLLAMA_HOST") return url;
      return std::nullopt;
    };
    setup.agent_home = temp_.folder("home");
    setup.program_folder = temp_.folder("program");
    // Holds a pointer to the fixture, so a setup must not outlive the test that made it.
    setup.working_directory = [this] {
      return tl::expected<fs::path, std::error_code>(temp_.folder("work"));
    };
    return setup;
  }
  base::testing::TempDir temp_{"kavrik-doctor-in"};
  // Nothing listens there, so the Ollama probe fails and no model list is asked for.
  std::string ollama_ = kavrik::testing::unused_loopback_url();
};

// One server is silent and one answers. The report must come back with both lines once the limit
// has passed, and nothing the silent server started may be left running.
TEST_F(DoctorInProcess, AServerThatNeverAnswersIsAbandonedWithItsProcessGroup) {
  const fs::path pid_file = temp_ / "silent.pid";
  temp_.write("home/mcp.json",
              base::Json{{"mcpServers",
                          {{"silent",
                            {{"command", KAVRIK_FAKE_MCP_SERVER},
                             {"args", {"silent-grandchild", pid_file.string()}}}},
                           {"ok", {{"command", KAVRIK_FAKE_MCP_SERVER}, {"args", {"tools"}}}}}}}
                  .dump());
  DoctorSetup doctor = setup();
  // Long enough for the answering server to start and list under a loaded
  // sanitizer run; the silent one waits the whole limit either way.
  doctor.mcp_probe_limit = std::chrono::seconds(5);
  std::ostringstream out;
  ASSERT_TRUE(run_doctor(Config{}, doctor, out));
  EXPECT_TRUE(
      out.str().ends_with("mcp servers  : 2\n  (probing, up to 5s each)\n"
                          "  ok                   stdio  1 tools: only\n"
                          "  silent               stdio  0 tools: \n"))
      << out.str();
  // Starts at 0 so that a missing or empty pid file leaves it there, and the check below fails
  // before the group is looked up.
  pid_t group = 0;
  std::ifstream(pid_file) >> group;
  ASSERT_GT(group, 0);
  EXPECT_TRUE(kavrik::testing::group_is_gone(group));
}

TEST_F(DoctorInProcess, AServerThatNoLongerAnswersShowsNoToolsFromAnEarlierListing) {
  // Rewrites the same server "s" with another argument, so the second run meets an earlier listing
  // under the same name.
  const auto configure = [this](const char* mode) {
    temp_.write(
        "home/mcp.json",
        base::Json{{"mcpServers", {{"s", {{"command", KAVRIK_FAKE_MCP_SERVER}, {"args", {mode}}}}}}}
            .dump());
  };
  configure("tools");
  std::ostringstream first;
  ASSERT_TRUE(run_doctor(Config{}, setup(), first));
  EXPECT_TRUE(first.str().ends_with("  s                    stdio  1 tools: only\n"))
      << first.str();
  configure("exit");
  std::ostringstream second;
  ASSERT_TRUE(run_doctor(Config{}, setup(), second));
  // The report shows what the server answered in this run, so the tool kept in the cache must not
  // appear here.
  EXPECT_TRUE(second.str().ends_with("  s                    stdio  0 tools: \n")) << second.str();
  // The agent keeps the earlier tools until the server answers again.
  const std::string cache = base::readFile(temp_ / "home/mcp_manifest_cache.json").value();
  EXPECT_NE(cache.find("\"only\""), std::string::npos) << cache;
}

// run_doctor asks for the working directory twice, before the skills and before the MCP servers. A
// failure at either point ends the report there, and the lines written so far stay in `out`.
TEST_F(DoctorInProcess, AWorkingDirectoryThatIsGoneEndsTheReportBeforeTheSkills) {
  DoctorSetup doctor = setup();
  doctor.working_directory = [] {
    return tl::expected<fs::path, std::error_code>(
        tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  };
  std::ostringstream out;
  const auto done = run_doctor(Config{}, doctor, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "No such file or directory");
  EXPECT_TRUE(out.str().ends_with(kDeciderOff)) << out.str();

  // The second look, before the MCP lines, can fail on its own.
  int looks = 0;
  // The first call succeeds and the second fails, so the skills line is written and the MCP lines
  // are not. `looks` is captured by reference to keep the count between calls.
  doctor.working_directory = [&]() -> tl::expected<fs::path, std::error_code> {
    if (++looks == 1) return temp_.folder("work");
    return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  // Empties the stream, so the check below sees the second report alone.
  out.str("");
  const auto second = run_doctor(Config{}, doctor, out);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Permission denied");
  EXPECT_TRUE(out.str().ends_with(kDeciderOff + "skills       : 0\n")) << out.str();
}

}  // namespace
}  // namespace kavrik::cli
