/*
 * Checks the text of the system prompt for the chat, child and task identities, and the lines
 * reported while it is built. The fixture holds one set of inputs with fixed values; a test
 * changes those inputs or writes files into the work folder and then calls build, which reads them
 * afresh. Whole prompts are compared with golden files, while single rules such as precedence,
 * limits and trimming are checked by searching the text. Reported lines reach the tests through an
 * event sink.
 */
#include "kavrik_agent/agent/system_prompt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <base/files.h>
#include <base/testing/temp_dir.h>

#include "kavrik_agent/guards/turn_policy.h"

namespace kavrik {
namespace {

using namespace std::chrono_literals;

// Compares with tests/golden/prompt/<name>.txt; with VEMILOTA_UPDATE_GOLDEN
// set the file is written instead.
void expect_golden_prompt(const std::string& name, std::string text,
                          const std::filesystem::path& workdir) {
  // The temporary folder differs between runs.
  for (std::size_t at = text.find(workdir.string()); at != std::string::npos;
       at = text.find(workdir.string(), at)) {
    // The search goes on from the same offset, where the placeholder now stands, so later
    // occurrences are found as well.
    text.replace(at, workdir.string().size(), "/WORK");
  }
  const std::filesystem::path path =
      std::filesystem::path(TEST_SOURCE_DIR) / "golden" / "prompt" / (name + ".txt");
  // Any value counts as set, even an empty one, because only a null pointer is tested.
  if (std::getenv("VEMILOTA_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Returns before the comparison, so a run that updates the files checks nothing; the result
    // shows up as changed files in the source tree.
    return;
  }
  EXPECT_EQ(text, base::testing::readText(path)) << name;
}

// Makes no file at the path, so a test can use a path that does not exist.
Skill folder_skill(std::string name, std::string description, std::string path,
                   std::vector<std::string> triggers = {}) {
  return Skill{std::move(name),     std::move(description), std::move(path),
               std::move(triggers), std::nullopt,           false};
}

class SystemPromptTest : public ::testing::Test {
 protected:
  SystemPromptTest() {
    inputs_.workdir = dir_.path();
    // Fixed date, programs and branch take the place of the machine's own, which would make the
    // golden files differ from one run to the next.
    inputs_.environment = {
        "2026-12-17", {"git", "python3"}, EnvironmentReport::Git::branch, "main"};
    inputs_.user_home = "/home/ada";
    inputs_.hook_options.output_grace = 200ms;
    // Hooks run as real commands, so they get a fixed environment with just enough PATH to find
    // the usual tools.
    inputs_.hook_options.base_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
  }

  // Empties lines_ first, so the lines a test sees belong to its latest build. The default task
  // contains the word build, which a skill trigger can match.
  std::string build(PromptIdentity identity, std::string_view task = "fix the build") {
    lines_.clear();
    return build_system_prompt(identity, inputs_, sink(), task);
  }

  // Keeps the text of Line events and drops other events. The returned function refers to the
  // fixture and must not outlive it.
  TurnEventSink sink() {
    return [this](TurnEvent event) {
      if (auto* line = std::get_if<TurnEvent::Line>(&event.value)) lines_.push_back(line->text);
    };
  }

  base::testing::TempDir dir_{"prompt"};
  PromptInputs inputs_;
  std::vector<std::string> lines_;
};

// Task prompts carry their own identity text, while the child and chat identities in these tests
// are given an empty one.
PromptIdentity task_identity(std::string_view text) {
  return PromptIdentity{PromptIdentity::Kind::task, text};
}

TEST_F(SystemPromptTest, ChildAndChatGoldens) {
  expect_golden_prompt("child", build({PromptIdentity::Kind::child, {}}), dir_.path());
  // Built before SYSTEM.md and AGENTS.md exist; writing them earlier would change this golden
  // text.
  expect_golden_prompt("chat_plain", build({PromptIdentity::Kind::chat, {}}), dir_.path());
  dir_.write("SYSTEM.md", "  Prefer short answers.\n");
  dir_.write("AGENTS.md", "Project: ledger tool.\n");
  inputs_.host_tools_note = "HOST TOOLS: app.find";
  expect_golden_prompt("chat_project_files", build({PromptIdentity::Kind::chat, {}}), dir_.path());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SystemPromptTest, TaskGoldens) {
  expect_golden_prompt("task_unattended", build(task_identity(unattended_identity_text())),
                       dir_.path());
  // Flips the inputs that the first golden has filled in: no home folder, no programs and no git
  // repository.
  inputs_.unattended = true;
  inputs_.user_home.reset();
  inputs_.environment = {"2026-12-17", {}, EnvironmentReport::Git::none, ""};
  expect_golden_prompt("task_short_unattended_no_home", build(task_identity(base_identity_text())),
                       dir_.path());
}

TEST_F(SystemPromptTest, TaskWithEveryBlock) {
  dir_.write("SYSTEM.md", "Use tabs.");
  dir_.write("AGENTS.md", "Run make test.");
  dir_.write("skills/zeta/SKILL.md",
             "---\nname: zeta\ndescription: Local skill. More words.\n---\nbody");
  HookSet hooks;
  hooks.cwd = dir_.path().string();
  // The hook's output, without its line end, is the 14 characters "on branch main" that the
  // reported line counts.
  hooks.hooks.push_back(
      Hook{HookEvent::SessionStart, std::nullopt, "echo 'on branch main'", 60s, "t"});
  // Only a pointer is stored, so hooks has to live until build has returned.
  inputs_.session_start_hooks = &hooks;
  inputs_.skills = prompt_skills({dir_ / "skills"}, {});
  // The trigger matches the default task, but the file does not exist. The skill is therefore
  // picked and then reported as unreadable, and the prompt is still built.
  inputs_.skills.emplace(
      "alpha", folder_skill("alpha", "Build helper: runs make", "/skills/alpha.md", {"build"}));
  inputs_.prompt_note = "  Think step by step.  ";
  inputs_.host_tools_note = "HOST TOOLS: app.find";
  inputs_.max_prefill_skills = 2;
  const std::string prompt = build(task_identity(base_identity_text()));
  expect_golden_prompt("task_every_block", prompt, dir_.path());
  // Order matters here: the hook reports before the skills are looked at.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "[hooks] SessionStart: 14 chars of context into the task prompt");
  EXPECT_TRUE(lines_[1].starts_with("[skill alpha unreadable: ")) << lines_[1];
  // The hook's context can be read back out of the finished prompt without the text around it.
  EXPECT_EQ(extract_session_context(prompt), "on branch main");
}

TEST_F(SystemPromptTest, ReplaceMarkerSystemFileAndAblation) {
  // The marker makes the file replace the opening text. As nothing but blanks follows it, the
  // opening is empty and the prompt begins directly with the AGENTS.md block.
  dir_.write("SYSTEM.md", "<!-- kavrik: replace -->\n  \n");
  dir_.write("AGENTS.md", "Agents text.");
  const std::string agents_block =
      "\n\nPROJECT INSTRUCTIONS (AGENTS.md in the working directory; follow them):\nAgents text.";
  EXPECT_TRUE(build({PromptIdentity::Kind::chat, {}}).starts_with(agents_block));
  const std::string task = build(task_identity(base_identity_text()));
  EXPECT_TRUE(task.starts_with(agents_block)) << task.substr(0, 80);
  // A file that has replaced the opening must not appear a second time as an instructions block.
  EXPECT_EQ(task.find("SYSTEM.md"), std::string::npos);

  dir_.write("SYSTEM.md", "<!-- kavrik: replace -->Mine.");
  EXPECT_TRUE(build({PromptIdentity::Kind::chat, {}}).starts_with("Mine." + agents_block));
  // A system-prompt file wins; the SYSTEM.md text then follows as a block.
  dir_.write("sys.txt", "FILE {PLATFORM_LINE} {USER_HOME}");
  // The placeholders in this file are expected to come out exactly as written, not filled in.
  inputs_.system_prompt_file = dir_ / "sys.txt";
  EXPECT_TRUE(
      build(task_identity(base_identity_text()))
          .starts_with("FILE {PLATFORM_LINE} {USER_HOME}\n\nPROJECT INSTRUCTIONS (SYSTEM.md "
                       "in the working directory; follow them):\nMine." +
                       agents_block));
  // A system prompt file that cannot be read is passed over, and the SYSTEM.md text takes the
  // opening again.
  inputs_.system_prompt_file = dir_ / "missing.txt";
  EXPECT_TRUE(build(task_identity(base_identity_text())).starts_with("Mine." + agents_block));

  // Shows that the date is there without ablation, so that its absence below can be put down to
  // the setting.
  EXPECT_NE(build(task_identity(base_identity_text())).find("\nDate: "), std::string::npos);
  // Takes out the date but leaves the platform line, which the check after next confirms.
  inputs_.ablation = {"env_block"};
  std::string without = build(task_identity(base_identity_text()));
  EXPECT_EQ(without.find("\nDate: "), std::string::npos);
  EXPECT_NE(without.find("\nPlatform: Linux"), std::string::npos);
  inputs_.ablation = {"kernel"};
  EXPECT_EQ(build(task_identity(base_identity_text())).find("\nDate: "), std::string::npos);
}

TEST_F(SystemPromptTest, TwelveSkillsAreListedThenACount) {
  for (int i = 0; i < 13; ++i) {
    // Two digits keep the names in number order when sorted as text; without the padding s10 would
    // come before s2.
    const std::string name = fmt::format("s{:02}", i);
    inputs_.skills.emplace(name, folder_skill(name, "d", "/elsewhere/" + name + ".md"));
  }
  // A skill held in the program is neither listed nor counted: with s00 to s12 and this one
  // present, twelve are listed and the rest is given as 1, not 2.
  Skill builtin = folder_skill("builtin", "held in the program", "<built-in>/builtin.md");
  builtin.body = "---\nname: builtin\n---\nbody";
  inputs_.skills.emplace("builtin", builtin);
  std::string prompt = build(task_identity(base_identity_text()));
  EXPECT_NE(prompt.find("\n- s11: d\n(1 more: skills action \"list\")"), std::string::npos);
  EXPECT_EQ(prompt.find("s12"), std::string::npos);
  EXPECT_EQ(prompt.find("builtin"), std::string::npos);
  // Exactly twelve listable skills remain, so the count line goes and the working directory
  // follows the last skill at once.
  inputs_.skills.erase("s12");
  prompt = build(task_identity(base_identity_text()));
  EXPECT_NE(prompt.find("\n- s11: d\nCurrent working directory ("), std::string::npos);
  EXPECT_EQ(prompt.find("more: skills"), std::string::npos);
}

TEST_F(SystemPromptTest, SkillsInEffectUpToTheLimit) {
  // Both skills share one trigger, so the limit alone decides how many are put in full into the
  // prompt. The blank lines at the end of this body test that they are trimmed.
  dir_.write("skills/a.md",
             "---\nname: alpha\ndescription: A.\ntriggers: deploy\n---\nAlpha body\n\n");
  dir_.write("skills/b.md", "---\nname: beta\ndescription: B.\ntriggers: deploy\n---\nBeta body");
  inputs_.skills = prompt_skills({dir_ / "skills"}, {});
  ASSERT_EQ(inputs_.skills.size(), 2u);
  inputs_.max_prefill_skills = 1;
  // The trigger is written in lower case and the task in capitals, so the match has to ignore
  // case.
  std::string prompt = build(task_identity(base_identity_text()), "Please DEPLOY it");
  EXPECT_EQ(lines_, (std::vector<std::string>{"[skills in effect: alpha]"}));
  EXPECT_NE(prompt.find("\n\nSKILL IN EFFECT FOR THIS TASK (follow it):\n### SKILL: alpha\nAlpha "
                        "body\n\nSKILLS AVAILABLE"),
            std::string::npos);
  // The skill left out by the limit is still offered in the list of available skills.
  EXPECT_NE(prompt.find("\n- beta: B."), std::string::npos);
  // Zero turns the prefill off: the same task matches, but no body is inserted and no line is
  // reported.
  inputs_.max_prefill_skills = 0;
  prompt = build(task_identity(base_identity_text()), "Please DEPLOY it");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(prompt.find("SKILL IN EFFECT"), std::string::npos);
}

TEST(ShortenSkillDescriptionTest, Cases) {
  const std::string long_sentence = std::string(81, 'a') + ". Next.";
  // Only the first sentence is kept, then cut to 80 characters, with the ellipsis added on top.
  // The cut falls back to the last space: 70 letters plus " word, and" is exactly 80, so "and" is
  // dropped and the comma before it goes too. A single word of 81 letters has no space to fall
  // back to and is cut at 80.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Formats code.   Runs  the\nlinter.", "Formats code."},
      {"short text", "short text"},
      {long_sentence, std::string(80, 'a') + "\u2026"},
      {std::string(70, 'w') + " word, and more words here", std::string(70, 'w') + " word\u2026"},
      {std::string(81, 'x'), std::string(80, 'x') + "\u2026"},
      {"", ""},
  };
  for (const auto& [description, shown] : cases) {
    EXPECT_EQ(shorten_skill_description(description), shown) << description;
  }
}

}  // namespace
}  // namespace kavrik
