/*
 * Checks how build_agent() turns settings, configuration and environment into a finished agent.
 * Each test changes one input and reads the result from the agent's fields, from its engine line
 * to the tools it offers. Building is meant to be quiet: it contacts no server and writes no file,
 * which is tested with a scripted server and by listing the folders. The last tests cover the
 * narrower agent made for a child sandbox.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/tools/tool_executor.h"
#include "kavrik_tools/web/search_client.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using testing::FakeReply;

// The process number and the test name keep test runs that happen side by side in separate
// folders.
class BuildAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kavrik_build_agent_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(home());
    fs::create_directories(work());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path work() const { return root_ / "work"; }

  // The PATH is empty, so no developer program of the machine is found. Extra variables are
  // applied last and can replace the three defaults.
  EnvLookup env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> variables = {
        {"KAVRIK_HOME", home().string()}, {"HOME", home().string()}, {"PATH", ""}};
    for (auto& [name, value] : extra) variables[name] = value;
    return fixed_env(std::move(variables));
  }

  AgentEnvSettings settings(std::string model = "qwen3:8b") const {
    AgentEnvSettings result;
    result.model = std::move(model);
    result.workdir = work().string();
    return result;
  }

  // Returns an agent by value, so there is nothing to give back when building fails. The
  // expectation first records the error text, then the process is aborted.
  Agent build(const Config& config, AgentEnvSettings agent_settings,
              std::map<std::string, std::string> extra = {}) const {
    auto agent = build_agent(std::move(agent_settings), config, env(std::move(extra)));
    EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().text());
    if (!agent) std::abort();
    return std::move(*agent);
  }

  // Lists folders as well as files, at every depth, so an empty result means that nothing at all
  // was created.
  static std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      found.push_back(entry.path().string());
    }
    return found;
  }

  fs::path root_;
};

// Ties the engine line to the source that decided it. Two cases are less plain: offline, an
// enabled cloud is passed over for the local Ollama, and the user name and password in a host
// address must not show up in the line.
TEST_F(BuildAgentTest, EngineLinesBySource) {
  struct Case {
    const char* name;
    Config config;
    std::map<std::string, std::string> env;
    std::string engine_line;
    bool is_ollama;
  };
  Config lmstudio;
  lmstudio.backend_override = Backend::LmStudio;
  Config cloud;
  cloud.cloud =
      base::Json::parse(R"({"enabled": true, "base_url": "https://api.x/v1", "model": "m1"})");
  Config secret_host;
  secret_host.ollama_host = "http://user:pw@127.0.0.1:11434";
  const std::vector<Case> cases = {
      {"default", Config{}, {}, "Ollama · http://127.0.0.1:11434 (from default)", true},
      {"lmstudio", lmstudio, {}, "LM Studio · http://127.0.0.1:1234/v1 (from --backend)", false},
      {"cloud", cloud, {}, "cloud · m1 (https://api.x/v1) (from config.json cloud)", false},
      {"cloud offline",
       cloud,
       {{"AGENT_OFFLINE", "1"}},
       "Ollama · http://127.0.0.1:11434 (from default)",
       true},
      {"credentials hidden",
       secret_host,
       {},
       "Ollama · http://127.0.0.1:11434 (from default)",
       true},
  };
  for (const Case& c : cases) {
    Agent agent = build(c.config, settings(), c.env);
    EXPECT_EQ(agent.engine_line, c.engine_line) << c.name;
    EXPECT_EQ(agent.is_ollama, c.is_ollama) << c.name;
  }
}

// The two overrides contradict each other, so the build fails with an error of kind Config. The
// text is compared in full, with its "config: " prefix.
TEST_F(BuildAgentTest, BaseUrlWithOllamaBackendFailsBeforeAnyClient) {
  Config config;
  config.backend_override = Backend::Ollama;
  config.base_url_override = "http://127.0.0.1:9/v1";
  auto agent = build_agent(settings(), config, env());
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error().kind(), KernelErrorKind::Config);
  EXPECT_EQ(agent.error().text(),
            "config: --base-url needs --backend lmstudio or openai (Ollama's address is "
            "OLLAMA_HOST)");
}

// The option is copied into the agent's settings and also reaches the backend, which then answers
// a restart request with NotApplicable.
TEST_F(BuildAgentTest, NoStartEngineLeavesNoRestart) {
  Config config;
  config.no_start_engine = true;
  Agent agent = build(config, settings());
  EXPECT_TRUE(agent.settings.no_start_engine);
  EXPECT_EQ(agent.backend->restart_engine(), RestartOutcome::NotApplicable);
}

// The profile fills in only what the settings leave open. The second half sets think to false,
// which must count as a choice and not as unset, or the profile's true would win.
TEST_F(BuildAgentTest, ThinkAndTemperatureFromSettingsBeatTheProfile) {
  Config config;
  config.profiles["qwen3:8b"] = ProfileOverride{.think = true, .temperature = 0.3F};
  Agent from_profile = build(config, settings());
  EXPECT_EQ(from_profile.settings.think, true);
  EXPECT_EQ(from_profile.settings.temperature, 0.3F);

  AgentEnvSettings explicit_settings = settings();
  explicit_settings.think = false;
  explicit_settings.temperature = 0.9F;
  Agent kept = build(config, explicit_settings);
  EXPECT_EQ(kept.settings.think, false);
  EXPECT_EQ(kept.settings.temperature, 0.9F);
}

// The same limit as in the set-up function, seen here through the whole build. Settings and tools
// each hold a copy of the decision, and both have to agree.
TEST_F(BuildAgentTest, SlimOutputAutoFollowsTheContextSize) {
  for (const auto& [ctx, slim] :
       std::vector<std::pair<std::uint32_t, bool>>{{32768, true}, {32769, false}}) {
    AgentEnvSettings agent_settings = settings();
    agent_settings.ctx = ctx;
    Agent agent = build(Config{}, agent_settings);
    EXPECT_EQ(agent.settings.slim_output, slim) << ctx;
    EXPECT_EQ(agent.tools.slim_output, slim) << ctx;
  }
}

// Hidden tools drop out without changing the order of the others, and their names are kept in the
// disabled set.
TEST_F(BuildAgentTest, HiddenToolsLeaveTheRestOfTheCoreFace) {
  Config config;
  config.profiles["qwen3:8b"] =
      ProfileOverride{.hide_tools = std::vector<std::string>{"run_bash", "edit_file"}};
  Agent agent = build(config, settings());
  EXPECT_EQ(agent.tool_face.names,
            (std::vector<std::string>{"create_file", "read_file", "list_dir", "todo", "skills",
                                      "enable_tools", "finish"}));
  EXPECT_EQ(agent.tool_face.disabled, (ToolNameSet{"edit_file", "run_bash"}));
}

// While the decider is off, the configured threshold of 0.5 is ignored and 0.9 is used. The same
// configuration in Shadow mode takes the 0.5 and gets a real client.
TEST_F(BuildAgentTest, DeciderOffAnswersNothingWithThresholdPointNine) {
  Config config;
  config.decider.threshold = 0.5;
  Agent agent = build(config, settings());
  EXPECT_EQ(agent.decider.client->name(), "none");
  EXPECT_EQ(agent.decider.threshold, 0.9);
  EXPECT_EQ(agent.decider.mode, DeciderMode::Off);
  // The client exists even when the decider is off and answers with an error, so callers need no
  // null check.
  auto answer = agent.decider.client->decide("state", {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no decision model configured");

  config.decider.mode = DeciderMode::Shadow;
  Agent shadow = build(config, settings());
  EXPECT_EQ(shadow.decider.threshold, 0.5);
  EXPECT_EQ(shadow.decider.client->name(), "ollama systemone · d1:latest");
  EXPECT_EQ(shadow.decider.mode, DeciderMode::Shadow);
}

// Separates the two folders: the tools work in tool_root, while launch_dir, the skills and the
// branch come from the work folder. The "sub" folder is never created, so building does not depend
// on it.
TEST_F(BuildAgentTest, ToolContextAndEnvironmentReport) {
  fs::create_directories(work() / ".git");
  std::ofstream(work() / ".git" / "HEAD") << "ref: refs/heads/topic\n";
  AgentEnvSettings agent_settings = settings();
  agent_settings.tool_root = (work() / "sub").string();
  Agent agent = build(Config{}, agent_settings, {{"AGENT_BASH_TIMEOUT", "+30"}});
  EXPECT_EQ(agent.tools.workdir, work() / "sub");
  EXPECT_EQ(agent.tools.launch_dir, work());
  EXPECT_EQ(agent.tools.home_dir, home());
  EXPECT_EQ(agent.tools.bash_timeout, std::chrono::seconds(30));
  EXPECT_NE(agent.tools.mcp, nullptr);
  EXPECT_NE(agent.tools.web, nullptr);
  EXPECT_EQ(agent.sessions_dir, home() / "sessions");
  EXPECT_EQ(agent.git_branch, "topic");
  EXPECT_TRUE(agent.detected_tools.empty());
  EXPECT_EQ(agent.today.size(), 10U);
  // The work folder's own skills are first in the list of skill folders.
  EXPECT_EQ(agent.skill_dirs.front(), work() / "skills");
  EXPECT_FALSE(agent.tools.child_policy.has_value());
  EXPECT_EQ(agent.settings.scope_gate, ScopeGateMode::On);
  EXPECT_EQ(agent.host_tool_cap, kDefaultHostToolCap);
}

// A session that keeps its own files elsewhere (ACP's "<id>.files") gives
// its tools that folder for their todo list, queued images, backups, trash
// and sources; the work folder stays the tools' root.
TEST_F(BuildAgentTest, TheStateFolderIsWhereTheToolsKeepTheSessionsOwnFiles) {
  AgentEnvSettings agent_settings = settings();
  // Only launch_dir changes with this setting. Compare the test above, where tool_root changes the
  // other one.
  agent_settings.state_dir = home() / "sessions" / "acp_1.files";
  Agent agent = build(Config{}, agent_settings);
  EXPECT_EQ(agent.tools.workdir, work());
  EXPECT_EQ(agent.tools.launch_dir, home() / "sessions" / "acp_1.files");
}

// One variable must reach four places, as each part keeps its own offline mark. A part left out
// could still go to the network. The second agent shows that the mark is not set by default.
TEST_F(BuildAgentTest, OfflineReachesFaceWebClientAndMcpPart) {
  Agent agent = build(Config{}, settings(), {{"AGENT_OFFLINE", "1"}});
  EXPECT_TRUE(agent.offline);
  EXPECT_TRUE(agent.tool_face.offline);
  EXPECT_TRUE(agent.tools.web->offline());
  EXPECT_TRUE(agent.mcp->offline());

  Agent online = build(Config{}, settings());
  EXPECT_FALSE(online.tools.web->offline());
  EXPECT_FALSE(online.mcp->offline());
  EXPECT_NE(online.tools.web->egress_log(), nullptr);
  EXPECT_NE(online.mcp->manifest->egress_log(), nullptr);
}

// There are two ways to a web call, one by one and as a batch, and each has to refuse by itself.
// The server would answer the page, so its empty list of requests proves that nothing was sent.
TEST_F(BuildAgentTest, OfflineWebCallsDirectOrBatchedSendNothing) {
  FakeModelServer server;
  server.on("GET", "/page", FakeReply::json("{}"));
  Agent agent = build(Config{}, settings(), {{"AGENT_OFFLINE", "1"}});
  const std::string url = server.base_url() + "/page";
  const std::string direct = execute_builtin_tool(agent.tools, prepared::WebFetch{url});
  // The number in each pair marks the call, and the refusals are expected in the same order. rfind
  // with position 0 tests only the start of the text.
  const auto batched =
      run_network_calls(agent.tools, {{0, prepared::WebFetch{url}}, {1, prepared::WebSearch{"x"}}});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(direct.rfind("[offline: web_fetch", 0), 0U) << direct;
  ASSERT_EQ(batched.size(), 2U);
  EXPECT_EQ(batched[0].second.rfind("[offline: web_fetch", 0), 0U) << batched[0].second;
  EXPECT_EQ(batched[1].second.rfind("[offline: web_search", 0), 0U) << batched[1].second;
}

TEST_F(BuildAgentTest, ContactsNoServerWritesNoFileAndSharesTheCancelFlag) {
  FakeModelServer server;
  FakeReply stream;
  stream.content_type = "application/x-ndjson";
  stream.chunks = {R"({"message":{"role":"assistant","content":"a"},"done":false})"
                   "\n",
                   R"({"message":{"role":"assistant","content":"b"},"done":true})"
                   "\n"};
  // A complete answer is ready, so the failure further down can only come from the cancel flag.
  server.on("POST", "/api/chat", stream);
  Agent agent = build(Config{}, settings(), {{"OLLAMA_HOST", server.base_url()}});
  // Checked before the chat call, so these three lines speak about the build alone.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(files_below(home()).empty());
  EXPECT_TRUE(files_below(work()).empty());

  // Set through the agent and seen by the tools and the backend, which shows that build_agent()
  // keeps the one shared flag.
  agent.cancel->store(true);
  EXPECT_TRUE(is_cancelled(agent.tools.stop_flag));
  ChatResult reply = agent.backend->chat("qwen3:8b", {Message::user("hi")}, {}, {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "cancelled by user");
}

// A sub-agent runs with nobody to ask: its gate is unattended, its asker reports no user, and its
// paths and commands come under a policy of their own. The fixed counts pin the size of the rule
// lists, so adding or removing a rule means changing them here as well.
TEST_F(BuildAgentTest, SubAgentGetsNarrowFaceSandboxAndNeverAsks) {
  AgentEnvSettings agent_settings = settings();
  agent_settings.child_sandbox = true;
  Agent agent = build(Config{}, agent_settings);
  EXPECT_EQ(agent.tool_face.names,
            (std::vector<std::string>{"create_file", "read_file", "list_dir", "todo", "finish"}));
  EXPECT_EQ(agent.tool_face.disabled.size(), 14U);
  EXPECT_TRUE(agent.tools.gate.policy().unattended);
  EXPECT_FALSE(agent.tools.gate.asker().user_present());
  ASSERT_TRUE(agent.tools.child_policy.has_value());
  const ChildPathPolicy& policy = *agent.tools.child_policy;
  // The policy holds the resolved path. The temporary folder may be reached through a symbolic
  // link, so the plain path could differ.
  EXPECT_EQ(policy.base_dir, fs::canonical(work()).string());
  EXPECT_EQ(policy.audit_log_path, fs::canonical(work()) / "audit.log");
  EXPECT_EQ(policy.sensitive_patterns.size(), 34U);
  EXPECT_EQ(policy.outside_patterns.size(), 24U);
  EXPECT_EQ(policy.command_rules.size(), 41U);
  EXPECT_FALSE(policy.workdir_in_system_area);
  EXPECT_EQ(agent.tools.soft_refusal_limit, 3U);
  EXPECT_TRUE(agent.tools.audit_log.has_value());
  EXPECT_TRUE(agent.dispatch.child_mode);
  // The audit log has its path but no file yet; building alone must not create it.
  EXPECT_TRUE(files_below(work()).empty());
}

// The configured list replaces the default one. run_bash stays out although it is listed, until
// child_allow_commands is set, and the limit of 5 refusals replaces the usual 3.
TEST_F(BuildAgentTest, SubAgentToolListFollowsChildAllowCommands) {
  AgentEnvSettings agent_settings = settings();
  agent_settings.child_sandbox = true;
  Config config;
  config.parallel = base::Json::parse(R"({"child_allowed_tools": ["read_file", "run_bash",
      "web_fetch"], "max_denies_per_child": 5})");
  Agent narrow = build(config, agent_settings);
  EXPECT_EQ(narrow.tool_face.names, (std::vector<std::string>{"read_file"}));
  EXPECT_EQ(narrow.tool_face.disabled.size(), 18U);
  EXPECT_EQ(narrow.tools.soft_refusal_limit, 5U);

  config.parallel["child_allow_commands"] = true;
  Agent wide = build(config, agent_settings);
  EXPECT_EQ(wide.tool_face.names, (std::vector<std::string>{"read_file", "run_bash"}));
  // web_fetch is no longer disabled, yet it is missing from the names above because it is not in
  // the core face. With run_bash it accounts for the drop from 18 disabled names to 16.
  EXPECT_EQ(wide.tool_face.disabled.count("web_fetch"), 0U);
  EXPECT_EQ(wide.tool_face.disabled.size(), 16U);
}

}  // namespace
}  // namespace kavrik
