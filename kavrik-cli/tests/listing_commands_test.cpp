#include "kavrik_cli/listing_commands.h"

#include <gtest/gtest.h>

#include <base/json.h>
#include <base/testing/temp_dir.h>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;

TEST(ModelListingLineTest, PadsNamesAndWritesGibWithOneDecimal) {
  struct Case {
    ModelInfo model;
    std::string line;
  };
  const std::string long_name(45, 'm');
  const Case cases[] = {
      {{"qwen3:8b", 5234491392, "", {}}, "qwen3:8b" + std::string(32, ' ') + " 4.9 GB"},
      {{"empty:latest", 0, "", {}}, "empty:latest" + std::string(28, ' ') + " "},
      {{long_name, 1073741824, "", {}}, long_name + " 1.0 GB"},
      {{"é:1b", 107374182, "", {}}, "é:1b" + std::string(36, ' ') + " 0.1 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(model_listing_line(c.model), c.line) << c.model.name;
}

class ListingRun : public ::testing::Test {
 protected:
  ProcessOutcome run(const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", (temp_ / "home").string());
    env.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    return run_kavrik(args, env, "", temp_.path());
  }
  base::testing::TempDir temp_{"kavrik-listing"};
};

TEST_F(ListingRun, ModelsListsTheServersModelsInItsOrder) {
  FakeModelServer server;
  server.on("GET", "/api/tags",
            FakeReply::json(R"({"models":[{"name":"qwen3:8b","size":5234491392},)"
                            R"({"name":"tiny:latest","size":0}]})"));
  // The listing always asks Ollama, whatever backend is chosen.
  const ProcessOutcome outcome =
      run({"--backend", "lmstudio", "models"}, {{"OLLAMA_HOST", server.base_url()}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "qwen3:8b" + std::string(32, ' ') + " 4.9 GB\ntiny:latest" +
                             std::string(29, ' ') + " \n");
}

TEST_F(ListingRun, ModelsWithNoServerFailsWithTheRequest) {
  const ProcessOutcome outcome =
      run({"models"}, {{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Error: GET /api/tags\n\nCaused by:\n    0: "))
      << outcome.err;
}

TEST_F(ListingRun, ModelsWithAnUnreadableReplyGivesTheReadingError) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":"none"})"));
  const ProcessOutcome outcome = run({"models"}, {{"OLLAMA_HOST", server.base_url()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("Error: error decoding response body")) << outcome.err;
  EXPECT_EQ(outcome.err.find("GET /api/tags"), std::string::npos) << outcome.err;
}

TEST_F(ListingRun, SkillsListsFolderSkillsInNameOrder) {
  EXPECT_EQ(run({"skills"}).out, "(no skills found)\n");
  temp_.write("work/skills/zeta/SKILL.md", "---\nname: zeta\ndescription: Last one\n---\nBody\n");
  temp_.write("kavrik-home/skills/alpha.md", "---\nname: alpha\ndescription: First one\n---\n");
  temp_.write("kavrik-home/skills/zeta/SKILL.md", "---\nname: zeta\ndescription: Hidden\n---\n");
  const ProcessOutcome outcome = run({"skills", "work"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "alpha: First one\nzeta: Last one\n");
}

TEST(AddMissingSkillsTest, AFolderSkillHidesTheBuiltInOfTheSameName) {
  SkillSet found;
  found["bug_fix"] = Skill{"bug_fix", "From the folder", "skills/bug_fix/SKILL.md", {}, {}, false};
  const std::vector<Skill> builtin = {Skill{"architecture", "Built in", "", {}, {}, false},
                                      Skill{"bug_fix", "Built in", "", {}, {}, false}};
  const SkillSet merged = add_missing_skills(found, builtin);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at("bug_fix").description, "From the folder");
  EXPECT_EQ(merged.at("architecture").description, "Built in");
}

std::vector<std::string> tool_names(const std::string& printed) {
  std::vector<std::string> names;
  for (const base::Json& tool : base::parseJson(printed)) {
    names.push_back(tool.at("function").at("name").get<std::string>());
  }
  return names;
}

TEST_F(ListingRun, ToolsPrintsCoreThenEnabledOptionalInListOrder) {
  const std::vector<std::string> core = {"create_file", "read_file",    "edit_file",
                                         "list_dir",    "run_bash",     "todo",
                                         "skills",      "enable_tools", "finish"};
  const ProcessOutcome plain = run({"tools"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(tool_names(plain.out), core);
  EXPECT_TRUE(plain.out.starts_with("[\n  {\n    \"type\": \"function\",")) << plain.out;
  EXPECT_TRUE(plain.out.ends_with("}\n]\n"));

  std::vector<std::string> enabled = core;
  enabled.push_back("web_fetch");
  enabled.push_back("mcp_call");
  EXPECT_EQ(tool_names(run({"tools", "--enable", "mcp_call", "--enable", "web_fetch", "--enable",
                            "mcp_call", "--enable", "nonsense"})
                           .out),
            enabled);
  EXPECT_EQ(run({"tools", "--enable", "read_file"}).out, plain.out);
}

}  // namespace
}  // namespace kavrik::cli
