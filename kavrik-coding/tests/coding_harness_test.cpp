#include "kavrik_coding/coding_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kavrik_agent/guards/turn_policy.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::TempFolder;

class CodingHarnessTest : public ::testing::Test {
 protected:
  fs::path home() const { return root_.path() / "home"; }

  AgentEnvSource env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> variables = {
        {"KAVRIK_HOME", home().string()}, {"HOME", home().string()}, {"PATH", ""}};
    for (auto& [name, value] : extra) variables[name] = value;
    return AgentEnvSource{fixed_env(std::move(variables)), {}};
  }

  SessionAgentOptions options(std::map<std::string, std::string> extra = {}) {
    SessionAgentOptions made;
    made.policy = turn_policy_for("coding");
    made.env = env(std::move(extra));
    return made;
  }

  TempFolder root_;
};

TEST_F(CodingHarnessTest, DeciderDescription) {
  EXPECT_EQ(CodingHarness(options()).describe_decider(), std::nullopt);
  SessionAgentOptions shadow = options();
  shadow.config.decider.mode = DeciderMode::Shadow;
  const std::optional<std::string> text = CodingHarness(std::move(shadow)).describe_decider();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Decision model d1:latest: shadow mode only.")) << *text;
}

struct EngineCase {
  std::string name;
  std::string ollama_host;
  std::map<std::string, std::string> env;
  bool offline;
  std::string expected;
};

TEST_F(CodingHarnessTest, EngineMeta) {
  const std::vector<EngineCase> cases = {
      {"default",
       "",
       {},
       false,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"http://127.0.0.1:11434",)"
       R"("host":"127.0.0.1:11434","local":true},"offline":false}})"},
      {"offline session",
       "",
       {},
       true,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"http://127.0.0.1:11434",)"
       R"("host":"127.0.0.1:11434","local":true},"offline":true}})"},
      {"offline environment",
       "",
       {{"AGENT_OFFLINE", "yes"}},
       false,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"http://127.0.0.1:11434",)"
       R"("host":"127.0.0.1:11434","local":true},"offline":true}})"},
      {"credentials",
       "http://user:secret@models.example:8080",
       {},
       false,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"http://models.example:8080",)"
       R"("host":"models.example:8080","local":false},"offline":false}})"},
      {"credentials without scheme",
       "user:secret@localhost:11434",
       {},
       false,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"localhost:11434",)"
       R"("host":"localhost:11434","local":true},"offline":false}})"},
      {"unparsable",
       "http://[::1",
       {},
       false,
       R"({"kavrik":{"engine":{"label":"Ollama","url":"http://[::1",)"
       R"("host":null,"local":false},"offline":false}})"},
  };
  for (const EngineCase& c : cases) {
    SessionAgentOptions made = options(c.env);
    made.config.ollama_host = c.ollama_host;
    const Json meta = CodingHarness(std::move(made)).engine_meta(c.offline);
    EXPECT_EQ(meta.dump(), Json::parse(c.expected).dump()) << c.name;
    EXPECT_EQ(meta.dump().find("secret"), std::string::npos) << c.name;
  }
}

TEST_F(CodingHarnessTest, VisionFromTheModelsCapabilities) {
  FakeModelServer server;
  server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion","vision"]})"));
  const CodingHarness seeing(options({{"OLLAMA_HOST", server.base_url()}}));
  EXPECT_EQ(seeing.model_supports_vision("vision-test-seeing:1b"), VisionSupport::yes);

  FakeModelServer blind_server;
  blind_server.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion"]})"));
  const CodingHarness blind(options({{"OLLAMA_HOST", blind_server.base_url()}}));
  EXPECT_EQ(blind.model_supports_vision("vision-test-blind:1b"), VisionSupport::no);

  const CodingHarness unreachable(
      options({{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}}));
  EXPECT_EQ(unreachable.model_supports_vision("vision-test-unreachable:1b"),
            VisionSupport::unknown);
}

}  // namespace
}  // namespace kavrik::coding
