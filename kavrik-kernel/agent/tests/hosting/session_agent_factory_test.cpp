/*
 * Checks how the factory turns its options, an environment and the spec of one turn into a
 * configured agent. The options carry a run_turn callback that notes what it sees of the agent and
 * returns the messages unchanged, so no model is asked. Most tests build options, open a runtime
 * through run() and compare the newest snapshot; the error tests stop at opening, and the carry
 * test handles the runtimes directly. The environment is a fixed map with its home inside a
 * temporary folder, so the settings of the machine do not leak in.
 */
#include "kavrik_agent/hosting/session_agent_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_tools/tool_base/file_access.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::TempFolder;

// What a turn saw of the agent the factory built.
struct SeenAgent {
  // The fields are copies because the agent belongs to a runtime that is gone once run() returns.
  fs::path checkpoint;
  fs::path sessions_dir;
  std::optional<fs::path> state_dir;
  std::string workdir;
  std::string model;
  std::string policy;
  std::uint32_t ctx = 0;
  bool unattended = false;
  std::int32_t num_predict = 0;
  bool slim_output = false;
  bool offline = false;
  std::vector<std::string> skills;
  McpServers servers;
  // Kept as a shared pointer so a test can check that the agent holds the very flag of the spec,
  // not one with an equal value.
  CancelFlag cancel;
  std::shared_ptr<FileAccess> fs;
  bool has_mcp_caller = false;
};

class SessionAgentFactoryTest : public ::testing::Test {
 protected:
  fs::path home() const { return root_.path() / "home"; }
  fs::path sessions() const { return home() / "sessions"; }
  fs::path work() const { return root_.path() / "work"; }

  AgentEnvSource env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> variables = {
        {"KAVRIK_HOME", home().string()}, {"HOME", home().string()}, {"PATH", ""}};
    // Applied after the three base variables, so a test can also replace one of those.
    for (auto& [name, value] : extra) variables[name] = value;
    return AgentEnvSource{fixed_env(std::move(variables)), {}};
  }

  SessionAgentOptions options(std::map<std::string, std::string> extra = {}) {
    SessionAgentOptions made;
    made.policy = turn_policy_for("coding");
    made.env = env(std::move(extra));
    // The callback keeps a pointer to the fixture, so a factory made from these options must not
    // run turns after the fixture is gone.
    made.run_turn = [this](Agent& agent, std::vector<Message> messages,
                           const std::optional<std::string>&, std::optional<double>) {
      // The reference stays valid for this call because nothing else adds to seen_ before it
      // returns.
      SeenAgent& seen = seen_.emplace_back();
      seen.checkpoint = agent.checkpoint_path;
      seen.sessions_dir = agent.sessions_dir;
      seen.state_dir = agent.settings.state_dir;
      seen.workdir = agent.settings.workdir;
      seen.model = agent.settings.model;
      seen.policy = std::string(agent.settings.policy.profile.name);
      seen.ctx = agent.settings.ctx;
      seen.unattended = agent.settings.unattended;
      seen.num_predict = agent.settings.num_predict;
      seen.slim_output = agent.settings.slim_output;
      seen.offline = agent.offline;
      for (const Skill& skill : agent.tools.builtin_skills) seen.skills.push_back(skill.name);
      // An agent may come without MCP; the server map then stays empty.
      if (agent.mcp) seen.servers = agent.mcp->servers();
      seen.cancel = agent.cancel;
      seen.fs = agent.tools.fs;
      seen.has_mcp_caller = agent.tools.mcp != nullptr;
      // Sent through the agent's own sink, so a test can see whether the event callback of the
      // spec was connected to it.
      emit_event(agent.sink, TurnEvent::Line{"turn ran"});
      return tl::expected<std::vector<Message>, KernelError>(std::move(messages));
    };
    return made;
  }

  SessionTurnSpec spec(std::string id = "acp_1218_041500") const {
    SessionTurnSpec made;
    made.cwd = work().string();
    made.model = "qwen3:8b";
    made.sessions_dir = sessions();
    made.session_id = std::move(id);
    return made;
  }

  // Opens the session's agent and runs one turn through it.
  SeenAgent run(const SessionAgentFactory& harness, SessionTurnSpec session) {
    auto runtime = harness.open_session_agent(std::move(session));
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and an empty snapshot returned.
    EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error().text());
    if (!runtime) return {};
    EXPECT_TRUE((*runtime)->run_turn({}).has_value());
    EXPECT_FALSE(seen_.empty());
    return seen_.empty() ? SeenAgent{} : seen_.back();
  }

  TempFolder root_;
  std::vector<SeenAgent> seen_;
};

TEST_F(SessionAgentFactoryTest, SessionAgentKeepsItsFilesInTheSessionsFolder) {
  const SessionAgentFactory harness(options());
  SessionTurnSpec session = spec();
  session.stop = std::make_shared<std::atomic<bool>>(false);
  // A second hold on the flag, because the spec is moved away before the comparison.
  const CancelFlag stop = session.stop;
  std::vector<std::string> lines;
  session.events = [&lines](TurnEvent event) {
    if (auto* line = std::get_if<TurnEvent::Line>(&event.value)) lines.push_back(line->text);
  };
  auto disk = std::make_shared<LocalFiles>();
  session.file_access = disk;

  const SeenAgent seen = run(harness, std::move(session));
  // Both paths are built from the session id: one file for the state and one folder for the
  // session's files.
  EXPECT_EQ(seen.checkpoint, sessions() / "acp_1218_041500.state.json");
  EXPECT_EQ(seen.state_dir, sessions() / "acp_1218_041500.files");
  EXPECT_EQ(seen.sessions_dir, sessions());
  EXPECT_EQ(seen.workdir, work().string());
  EXPECT_EQ(seen.model, "qwen3:8b");
  EXPECT_EQ(seen.policy, "coding");
  EXPECT_EQ(seen.skills.size(), 10U);
  EXPECT_EQ(seen.cancel, stop);
  EXPECT_EQ(seen.fs, disk);
  EXPECT_EQ(lines, std::vector<std::string>{"turn ran"});
}

TEST_F(SessionAgentFactoryTest, CtxReplacesTheSizeButNotTheSlimChoice) {
  SessionAgentOptions with_ctx = options();
  with_ctx.ctx = 16384;
  // The ctx option overrides the default window, here 131072 as the last case shows, with 16384.
  // Slim output stays off even though the window in use is now small.
  const SeenAgent large = run(SessionAgentFactory(std::move(with_ctx)), spec());
  EXPECT_EQ(large.ctx, 16384U);
  EXPECT_FALSE(large.slim_output);

  SessionAgentOptions small_env = options({{"AGENT_CTX", "32768"}});
  small_env.ctx = 65536;
  // The opposite case: the environment says 32768, which chooses slim output, and the option then
  // raises the window to 65536 without undoing that choice.
  const SeenAgent small = run(SessionAgentFactory(std::move(small_env)), spec());
  EXPECT_EQ(small.ctx, 65536U);
  EXPECT_TRUE(small.slim_output);

  const SeenAgent plain = run(SessionAgentFactory(options()), spec());
  EXPECT_EQ(plain.ctx, 131072U);
  EXPECT_FALSE(plain.slim_output);
}

TEST_F(SessionAgentFactoryTest, SettingsComeFromTheEnvironment) {
  // A window of 32768 turned slim output on in the test above, so "off" together with 8192 shows
  // that the explicit setting wins.
  const SeenAgent seen = run(SessionAgentFactory(options({{"AGENT_UNATTENDED", "1"},
                                                          {"AGENT_NUMPREDICT", "-1"},
                                                          {"AGENT_SLIM_OUTPUT", "off"},
                                                          {"AGENT_CTX", "8192"}})),
                             spec());
  EXPECT_TRUE(seen.unattended);
  EXPECT_EQ(seen.num_predict, -1);
  EXPECT_EQ(seen.ctx, 8192U);
  EXPECT_FALSE(seen.slim_output);
  // Only "1" was seen to switch this on; the word "true" leaves it off and is no error. With no
  // AGENT_NUMPREDICT the limit is 8192.
  const SeenAgent word = run(SessionAgentFactory(options({{"AGENT_UNATTENDED", "true"}})), spec());
  EXPECT_FALSE(word.unattended);
  EXPECT_EQ(word.num_predict, 8192);
}

TEST_F(SessionAgentFactoryTest, ErrorsOfTheSettingsAndTheBuildPassThrough) {
  auto settings_error =
      SessionAgentFactory(options({{"AGENT_CTX", " 12k"}})).open_session_agent(spec());
  ASSERT_FALSE(settings_error);
  // The message repeats the value untrimmed, which is why a space follows the equals sign.
  EXPECT_EQ(settings_error.error().text(), "config: AGENT_CTX= 12k: invalid digit found in string");
  // The window is valid this time, so the error has to come from the second variable.
  auto prune_error =
      SessionAgentFactory(options({{"AGENT_CTX", "8192"}, {"AGENT_PRUNE_KEEP", "x"}}))
          .open_session_agent(spec());
  ASSERT_FALSE(prune_error);
  EXPECT_EQ(prune_error.error().text(),
            "config: AGENT_PRUNE_KEEP=x: invalid digit found in string");

  // Here the environment is fine and the overrides in the config make the opening fail. Only the
  // kind of the error is compared, not its wording.
  SessionAgentOptions bad_backend = options();
  bad_backend.config.backend_override = Backend::Ollama;
  bad_backend.config.base_url_override = "http://127.0.0.1:9/v1";
  auto build_error = SessionAgentFactory(std::move(bad_backend)).open_session_agent(spec());
  ASSERT_FALSE(build_error);
  EXPECT_EQ(build_error.error().kind(), KernelErrorKind::Config);
  // None of the three cases got as far as a turn.
  EXPECT_TRUE(seen_.empty());
}

TEST_F(SessionAgentFactoryTest, OfflineIsForcedInTheSessionsOwnCopyOnly) {
  // One factory serves both sessions, so the second run would show it if the first had changed the
  // shared options.
  const SessionAgentFactory harness(options());
  SessionTurnSpec offline = spec();
  offline.offline = true;
  EXPECT_TRUE(run(harness, std::move(offline)).offline);
  EXPECT_FALSE(run(harness, spec()).offline);
  EXPECT_FALSE(harness.options().config.forced_offline);
}

TEST_F(SessionAgentFactoryTest, SessionServersReplaceConfiguredOnesOfTheSameName) {
  // Lies in the folder that KAVRIK_HOME names, and is written before any agent is opened.
  root_.write("home/mcp.json", R"({"mcpServers": {
      "files": {"command": "configured-files"},
      "notes": {"command": "configured-notes"}}})");
  ServerConfig files;
  files.command = "session-files";
  ServerConfig app;
  app.url = "http://127.0.0.1:9/mcp";

  // Both values are tried to show that host_tools marks the servers of the session and never the
  // configured ones.
  for (const bool host_tools : {true, false}) {
    SessionAgentOptions made = options();
    made.host_tools = host_tools;
    const SessionAgentFactory harness(std::move(made));
    SessionTurnSpec session = spec();
    session.mcp_servers = {{"files", files}, {"app", app}};
    const SeenAgent seen = run(harness, std::move(session));
    // Two configured and two session servers share the name "files", which leaves 2 + 2 - 1 = 3.
    ASSERT_EQ(seen.servers.size(), 3U);
    EXPECT_EQ(seen.servers.at("files").command, "session-files");
    EXPECT_EQ(seen.servers.at("files").host_server, host_tools);
    EXPECT_EQ(seen.servers.at("app").url, "http://127.0.0.1:9/mcp");
    EXPECT_EQ(seen.servers.at("app").host_server, host_tools);
    // A configured server with a name the session does not use is kept.
    EXPECT_EQ(seen.servers.at("notes").command, "configured-notes");
    EXPECT_FALSE(seen.servers.at("notes").host_server);
    EXPECT_TRUE(seen.has_mcp_caller);
  }

  // With no servers in the spec the configured pair stands, and "files" has its configured command
  // again.
  const SeenAgent without = run(SessionAgentFactory(options()), spec());
  ASSERT_EQ(without.servers.size(), 2U);
  EXPECT_EQ(without.servers.at("files").command, "configured-files");
}

TEST_F(SessionAgentFactoryTest, TheCarryTakesTheTurnStateAcrossRuntimes) {
  const SessionAgentFactory harness(options());
  auto first = harness.open_session_agent(spec());
  ASSERT_TRUE(first);
  SessionCarry carried = (*first)->take_carry();
  EXPECT_FALSE(carried.session_started);
  // Changed by hand in place of a real turn, with values a new runtime does not have.
  carried.session_started = true;
  carried.enabled_tools = {"web_fetch"};

  // A new runtime for the same session does not find this state by itself; the caller has to put
  // the carry in.
  auto second = harness.open_session_agent(spec());
  ASSERT_TRUE(second);
  (*second)->put_carry(carried);
  const SessionCarry back = (*second)->take_carry();
  EXPECT_TRUE(back.session_started);
  EXPECT_EQ(back.enabled_tools, std::vector<std::string>{"web_fetch"});
  // Taking the carry empties it, so a second take must not give the tools again.
  EXPECT_EQ((*second)->take_carry().enabled_tools, std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrik
