/*
 * Checks what the listing commands for models, skills and tools print, mostly by running the
 * program and comparing its output and exit status. Each run gets a home and a kavrik home inside
 * a fresh temporary folder, so skills on the developer's machine cannot change the result. A fake
 * server stands in for the model engine where one must answer. The line format, the merging of
 * skills and the empty skill list are tested by direct calls instead.
 */
#include "kavrik_cli/listing_commands.h"

#include <gtest/gtest.h>

#include <base/json.h>
#include <base/testing/temp_dir.h>

#include <sstream>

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
  // Names are padded to 40 columns, then come a space and the size in units of 1073741824 bytes:
  // 5234491392 / 1073741824 = 4.875, printed as 4.9. A size of zero prints nothing after that
  // space, and a name of 45 characters is kept whole. The "é" takes two bytes but counts as one
  // column, so "é:1b" gets 36 spaces.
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
    // emplace leaves an entry the caller already gave, so a test can set its own HOME or
    // KAVRIK_HOME.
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
  // "tiny:latest" has 11 characters, so 29 spaces fill the 40 columns; its zero size leaves just
  // the separating space before the newline.
  EXPECT_EQ(outcome.out, "qwen3:8b" + std::string(32, ' ') + " 4.9 GB\ntiny:latest" +
                             std::string(29, ' ') + " \n");
}

TEST_F(ListingRun, ModelsWithNoServerFailsWithTheRequest) {
  const ProcessOutcome outcome =
      run({"models"}, {{"OLLAMA_HOST", kavrik::testing::unused_loopback_url()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // Compares the start alone: the request and the head of the cause list are fixed, while the text
  // of the cause itself is left open.
  EXPECT_TRUE(outcome.err.starts_with("Error: GET /api/tags\n\nCaused by:\n    0: "))
      << outcome.err;
}

TEST_F(ListingRun, ModelsWithAnUnreadableReplyGivesTheReadingError) {
  FakeModelServer server;
  // The reply is valid JSON, but "models" is a string where a list belongs, so the request
  // succeeds and the reading fails.
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":"none"})"));
  const ProcessOutcome outcome = run({"models"}, {{"OLLAMA_HOST", server.base_url()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("Error: error decoding response body")) << outcome.err;
  // The request is named when it gets no answer, as in the test above, and must not be named here,
  // where the server did answer.
  EXPECT_EQ(outcome.err.find("GET /api/tags"), std::string::npos) << outcome.err;
}

// The built-in skills of every policy, "name: description" in name order.
const std::vector<std::string> kBuiltinSkillLines = {
    "architecture: System design: requirements -> constraints -> module split -> interfaces -> "
    "implementation",
    "bug_fix: Systematic debugging: reproduce -> locate -> minimal fix -> verify",
    "code_review: Review: correctness / edge cases / style / security",
    "doc_digest: Speed-read a long document: read it in chunks, produce a summary, key points and "
    "action items",
    "documentation: Documentation standards: README / comments / change records",
    "file_organizer: Tidy a folder: group by type / date, batch rename, find duplicates",
    "git_workflow: git discipline: check status first, small commits, branch and merge",
    "markdown_report: Report format: ## sections, bullet points, conclusion first",
    "performance: Measure first to find hotspots, then optimise, then compare",
    "python_best_practices: Python conventions: type hints / pathlib / exceptions / style",
    "refactor: Refactoring: behaviour unchanged, structure changed; deliver only when all tests "
    "are green",
    "security_review: Security checklist: injection / path traversal / sensitive data / "
    "permissions",
    "test_driven: Write a failing test before implementing; the TDD red-green-refactor cycle",
    "web_research: Deep research: multi-query search + cross-checking, summarised into a report "
    "file",
};

// Ends the last line with a newline too, as the command does, so the result can be compared with
// the whole output.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(ListingRun, SkillsListsTheBuiltInSkillsWhenNoFolderHasAny) {
  const ProcessOutcome outcome = run({"skills"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, joined_lines(kBuiltinSkillLines));
}

// Covers both layouts, a folder holding SKILL.md and a single .md file. The skill "zeta" exists in
// two places, and the one in the work folder wins over the one in the kavrik home.
TEST_F(ListingRun, SkillsListsFolderSkillsInNameOrder) {
  temp_.write("work/skills/zeta/SKILL.md", "---\nname: zeta\ndescription: Last one\n---\nBody\n");
  temp_.write("kavrik-home/skills/alpha.md", "---\nname: alpha\ndescription: First one\n---\n");
  temp_.write("kavrik-home/skills/zeta/SKILL.md", "---\nname: zeta\ndescription: Hidden\n---\n");
  // A folder skill hides the built-in skill of its name.
  temp_.write("kavrik-home/skills/bug_fix.md",
              "---\nname: bug_fix\ndescription: Our own way of fixing\n---\n");
  const ProcessOutcome outcome = run({"skills", "work"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> lines = kBuiltinSkillLines;
  // Index 1 is bug_fix only while the list is unchanged, so this line must come before the insert
  // at the front, which shifts every entry by one. A new built-in skill sorted before bug_fix
  // would move the index as well.
  lines[1] = "bug_fix: Our own way of fixing";
  lines.insert(lines.begin(), "alpha: First one");
  lines.push_back("zeta: Last one");
  EXPECT_EQ(outcome.out, joined_lines(lines));
}

TEST(ListSkillsCommandTest, NothingFoundAnywhere) {
  base::testing::TempDir temp{"kavrik-no-skills"};
  std::ostringstream out;
  // Called directly because the program lists its built-in skills even when no folder has any, so
  // a run could not reach this message. None of the three folders is created.
  list_skills_command(temp / "work", temp / "home", temp / "program", {}, fixed_env({}), out);
  EXPECT_EQ(out.str(), "(no skills found)\n");
}

TEST(AddMissingSkillsTest, AFolderSkillHidesTheBuiltInOfTheSameName) {
  SkillSet found;
  found["bug_fix"] = Skill{"bug_fix", "From the folder", "skills/bug_fix/SKILL.md", {}, {}, false};
  const std::vector<Skill> builtin = {Skill{"architecture", "Built in", "", {}, {}, false},
                                      Skill{"bug_fix", "Built in", "", {}, {}, false}};
  // Three skills go in and two come out: bug_fix is in both inputs and keeps the folder's
  // description, while architecture is missing from the found set and is added.
  const SkillSet merged = add_missing_skills(found, builtin);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at("bug_fix").description, "From the folder");
  EXPECT_EQ(merged.at("architecture").description, "Built in");
}

// Keeps the names in printed order and keeps repeats, so comparing the result with a list also
// checks the order and that no tool is printed twice.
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
  // Pins the layout as well as the content: an array indented by two spaces for each level, ending
  // in a newline.
  EXPECT_TRUE(plain.out.starts_with("[\n  {\n    \"type\": \"function\",")) << plain.out;
  EXPECT_TRUE(plain.out.ends_with("}\n]\n"));

  std::vector<std::string> enabled = core;
  enabled.push_back("web_fetch");
  enabled.push_back("mcp_call");
  // The names are given out of order and mcp_call twice, yet web_fetch comes first and each is
  // printed once: the order on the command line has no effect.
  EXPECT_EQ(tool_names(run({"tools", "--enable", "mcp_call", "--enable", "web_fetch", "--enable",
                            "mcp_call"})
                           .out),
            enabled);
  // read_file is a core tool and already listed, so enabling it must leave the output the same to
  // the byte.
  EXPECT_EQ(run({"tools", "--enable", "read_file"}).out, plain.out);
}

// One wrong name refuses the whole command: the valid web_fetch is not printed either. Both wrong
// names appear in one message, in the order given.
TEST_F(ListingRun, ToolsRefusesANameThatIsNoTools) {
  const ProcessOutcome outcome =
      run({"tools", "--enable", "web_fetch", "--enable", "bogus", "--enable", "nonsense"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with(
      "Error: no tool is named bogus, nonsense; the tools are create_file, read_file, "))
      << outcome.err;
  // The wrong names are already matched exactly above, so this web_fetch comes from the list of
  // known tools, which shows that the list holds optional tools as well as core ones.
  EXPECT_NE(outcome.err.find(", web_fetch"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace kavrik::cli
