/*
 * Exercises the way skills get from folders on disk into a SkillSet and from there to the text a
 * model sees. Each test that needs files writes a small tree in a temporary folder and loads it
 * through the fixture, with the work folder, agent home, user home and program folder all placed
 * inside that tree. The tests cover which folders are searched and in what order, which entries
 * count as skills, who wins when names clash, and how a skill's text is read again from disk when
 * it is asked for.
 */
#include <string>

#include <gtest/gtest.h>

#include "kavrik_tools/skills/skills.h"
#include "kavrik_tools/skills/skills_tool.h"
#include "support/temp_tree.h"

namespace kavrik {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// An empty name leaves the name line out altogether, which is how the tests reach the fallback to
// the folder's name. The body always gets one line feed added, so text passed with its own line
// ends finishes with one more.
std::string skill_doc(const std::string& name, const std::string& description,
                      const std::string& body = "Steps.") {
  std::string doc = "---\n";
  if (!name.empty()) doc += "name: " + name + "\n";
  return doc + "description: " + description + "\n---\n" + body + "\n";
}

// HOME points into the tree and is the sole variable in the lookup, so skills in the real home
// folder of whoever runs the tests cannot slip into the results.
class SkillDiscoveryTest : public ::testing::Test {
 protected:
  fs::path work() const { return tree_ / "work"; }
  fs::path agent_home() const { return tree_ / "agent"; }
  fs::path program() const { return tree_ / "program"; }
  EnvLookup env() const { return fixed_env({{"HOME", (tree_ / "home").string()}}); }
  // Reads the disk at the moment of the call, so files have to be written before it.
  SkillSet load() const { return load_skills(work(), agent_home(), program(), env()); }

  // The test framework builds a new fixture object for each test, so no test sees files written by
  // another.
  TempTree tree_{"kavrik-skills"};
};

// The order of this list is the order of precedence: work folder, agent home, user home, program
// folder. Without HOME the two user folders drop out, and an empty program path turns into
// "./skills" and not "/skills".
TEST_F(SkillDiscoveryTest, FoldersInOrder) {
  const auto dirs = skill_dirs("/w", "/a", "/p", fixed_env({{"HOME", "/h"}}));
  EXPECT_EQ(dirs, (std::vector<fs::path>{"/w/skills", "/w/.agents/skills", "/w/.claude/skills",
                                         "/a/skills", "/h/.agents/skills", "/h/.claude/skills",
                                         "/p/skills"}));
  EXPECT_EQ(skill_dirs("/w", "/a", "", fixed_env({})),
            (std::vector<fs::path>{"/w/skills", "/w/.agents/skills", "/w/.claude/skills",
                                   "/a/skills", "./skills"}));
}

TEST_F(SkillDiscoveryTest, CandidatesOfOneFolder) {
  tree_.write("work/skills/report.md", skill_doc("report", "r"));
  tree_.write("work/skills/README.md", skill_doc("readme", "r"));
  tree_.write("work/skills/SHOUT.MD", skill_doc("shout", "r"));
  tree_.write("work/skills/.md", skill_doc("dot", "r"));
  tree_.write("work/skills/notes.txt", "x");
  tree_.write("work/skills/folder/SKILL.md", skill_doc("", "f"));
  tree_.folder("work/skills/empty");
  tree_.write("elsewhere/linked.md", skill_doc("linked", "l"));
  tree_.link("work/skills/linked.md", (tree_ / "elsewhere/linked.md").string());
  auto found = list_skill_files(work() / "skills");
  // Sorted here so that the comparison does not depend on the order in which the folder is read.
  std::sort(found.begin(), found.end());
  // A skill folder is reported as the folder, not as the SKILL.md inside it.
  EXPECT_EQ(found, (std::vector<fs::path>{work() / "skills/folder", work() / "skills/linked.md",
                                          work() / "skills/report.md"}));
  // A missing folder counts as empty and is no error, since most of the searched places need not
  // exist.
  EXPECT_TRUE(list_skill_files(work() / "missing").empty());
}

// Seven files carry five different names. "shared" is taken from the work folder, which is
// searched before the agent home, and "tidy" gets its name from its folder because its document
// has none.
TEST_F(SkillDiscoveryTest, PrecedenceAndFallbackName) {
  tree_.write("work/skills/shared.md", skill_doc("shared", "from work"));
  tree_.write("agent/skills/shared.md", skill_doc("shared", "from home"));
  tree_.write("agent/skills/tidy/SKILL.md", skill_doc("", "Tidies folders"));
  tree_.write("home/.claude/skills/vendor.md", skill_doc("vendor", "vendor folder"));
  tree_.write("program/skills/last.md", skill_doc("last", "program folder"));
  // Within one folder the first path in sorted order wins.
  tree_.write("work/skills/b/SKILL.md", skill_doc("dup", "from folder b"));
  // As paths, "b" sorts before "b.md", so the folder supplies "dup" although the file is written
  // last.
  tree_.write("work/skills/b.md", skill_doc("dup", "from file b.md"));
  const SkillSet skills = load();
  ASSERT_EQ(skills.size(), 5u);
  EXPECT_EQ(skills.at("shared").description, "from work");
  EXPECT_EQ(skills.at("shared").path, (work() / "skills/shared.md").string());
  // The stored path leads to SKILL.md itself, which is the file read again later.
  EXPECT_EQ(skills.at("tidy").path, (agent_home() / "skills/tidy/SKILL.md").string());
  EXPECT_EQ(skills.at("dup").description, "from folder b");
  EXPECT_EQ(skills.at("vendor").description, "vendor folder");
  EXPECT_EQ(skills.at("last").description, "program folder");
}

// One bad file must not stop the others from loading. The bad ones are a name with the lone byte
// E9, which is not valid UTF-8, a frontmatter block that is never closed, and one without a
// description.
TEST_F(SkillDiscoveryTest, BadSkillsAreSkipped) {
  tree_.write("work/skills/latin1.md", "---\nname: caf\xE9\ndescription: d\n---\n");
  tree_.write("work/skills/open.md", "---\nname: open\ndescription: never closed\n");
  tree_.write("work/skills/nodesc.md", "---\nname: nodesc\n---\n");
  tree_.write("work/skills/good.md", skill_doc("good", "fine"));
  const SkillSet skills = load();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_TRUE(skills.contains("good"));

  // Reading a single skill does report its failure, whereas load_skills() skips it. The path names
  // a folder, so the error mentions the SKILL.md looked for below it.
  auto unreadable = read_skill_file(work() / "skills/none");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "io error at " + (work() / "skills/none/SKILL.md").string() +
                                           ": No such file or directory");
}

// Names already in the set win, so a user's file on disk replaces a built-in skill of the same
// name; a name not yet there is added.
TEST_F(SkillDiscoveryTest, MergeKeepsDiskSkills) {
  tree_.write("work/skills/app.md", skill_doc("app", "disk"));
  SkillSet skills = load();
  merge_skills_by_name(skills, {Skill{"app", "built in", "<built-in>/app.md", {}, "x", false},
                                Skill{"extra", "built in", "<built-in>/extra.md", {}, "y", false}});
  EXPECT_EQ(skills.at("app").description, "disk");
  EXPECT_EQ(skills.at("extra").description, "built in");
  // One bullet line per skill, with no line feed after the last one.
  EXPECT_EQ(skills_list_text(skills), "\u2022 app: disk\n\u2022 extra: built in");
  EXPECT_EQ(skills_list_text({}), "(none)");
}

TEST_F(SkillDiscoveryTest, FolderFilesListedTwentyAndTheRestCounted) {
  // The body ends in surplus line feeds, yet the expected text has a single blank line before the
  // file list.
  tree_.write("work/skills/big/SKILL.md", skill_doc("big", "many files", "Read them.\n\n"));
  for (int i = 0; i < 24; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "work/skills/big/f%02d.txt", i);
    tree_.write(name, "x");
  }
  // Files in subfolders count as well: 24 numbered files and this one make 25, of which 20 are
  // listed and 5 counted. SKILL.md and the hidden file are in neither number.
  tree_.write("work/skills/big/sub/deep.txt", "x");
  tree_.write("work/skills/big/.hidden", "x");
  const SkillSet skills = load();
  auto text = skill_prompt_text(skills.at("big"));
  ASSERT_TRUE(text);
  const fs::path big = work() / "skills/big";
  std::string expected =
      "Read them.\n\nFiles in this skill's folder (use the full path with read_file or run_bash):";
  // The listing is sorted, so f00.txt to f19.txt are the ones shown.
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    expected += "\n- " + (big / name).string();
  }
  expected += "\n(and 5 more)\n";
  EXPECT_EQ(*text, expected);
}

// "a/back" leads to the skill folder above it and "again" to its sibling "a". A walk that followed
// links without remembering visited folders would go round without end.
TEST_F(SkillDiscoveryTest, LinkCycleInASkillFolderEnds) {
  tree_.write("work/skills/loop/SKILL.md", skill_doc("loop", "cycle"));
  tree_.write("work/skills/loop/a/one.txt", "x");
  tree_.link("work/skills/loop/a/back", (work() / "skills/loop").string());
  tree_.link("work/skills/loop/again", (work() / "skills/loop/a").string());
  tree_.link("work/skills/loop/broken", (tree_ / "nowhere").string());
  auto text = skill_prompt_text(load().at("loop"));
  ASSERT_TRUE(text);
  const fs::path loop = work() / "skills/loop";
  // A link whose target does not exist is still listed, like a file.
  const std::string broken = "\n- " + (loop / "broken").string();
  const std::string one_a = "\n- " + (loop / "a/one.txt").string();
  const std::string one_again = "\n- " + (loop / "again/one.txt").string();
  EXPECT_NE(text->find(broken), std::string::npos) << *text;
  // The folder behind "a" and "again" is listed once, whichever way it was reached.
  const bool via_a = text->find(one_a) != std::string::npos;
  const bool via_again = text->find(one_again) != std::string::npos;
  // Comparing the two flags for inequality demands exactly one of them: both true would be a
  // double listing, both false a lost file.
  EXPECT_NE(via_a, via_again) << *text;
}

// Failures come back as bracketed text in the answer. Names are matched with case, so "Notes" does
// not find "notes", and a load request without a name is treated as one for an empty name.
TEST_F(SkillDiscoveryTest, SkillsToolAnswers) {
  tree_.write("work/skills/notes/SKILL.md", skill_doc("notes", "Keeps notes", "Write notes."));
  SkillSet skills = load();
  EXPECT_EQ(skills_tool_answer(skills, {SkillsAction::List, std::nullopt}),
            "\u2022 notes: Keeps notes");
  EXPECT_EQ(skills_tool_answer(skills, {SkillsAction::Load, "notes"}),
            "### SKILL: notes\nWrite notes.\n");
  EXPECT_EQ(skills_tool_answer(skills, {SkillsAction::Load, "Notes"}),
            "[skill 'Notes' not found. Available: \u2022 notes: Keeps notes]");
  EXPECT_EQ(skills_tool_answer({}, {SkillsAction::Load, std::nullopt}),
            "[skill '' not found. Available: (none)]");
  // The set still knows the skill, but its text is read from disk on request, so deleting the file
  // after loading turns the answer into an io error.
  fs::remove(work() / "skills/notes/SKILL.md");
  EXPECT_EQ(skills_tool_answer(skills, {SkillsAction::Load, "notes"}),
            "[tool error: io error at " + (work() / "skills/notes/SKILL.md").string() +
                ": No such file or directory]");
}

}  // namespace
}  // namespace kavrik
