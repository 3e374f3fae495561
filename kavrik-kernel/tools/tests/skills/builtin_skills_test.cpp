/*
 * Checks the skills built into the program against hand-kept tables of names, descriptions and
 * step counts. The raw document texts and the skills parsed from them are walked by one index, so
 * tables, texts and parsed lists have to agree in order as well as in content. Further tests fix
 * the joined order of both groups, spell out one document in full, and feed broken documents to
 * the parser while a log capture is alive, because a dropped document is reported through the log
 * and not to the caller.
 */
#include "kavrik_tools/skills/builtin_skills.h"

#include <gtest/gtest.h>

#include <base/log.h>

#include <string>
#include <vector>

#include "kavrik_tools/skills/skills.h"

namespace kavrik {
namespace {

// One table row; name and description must match the document's frontmatter character for
// character.
struct Expected {
  std::string name;
  std::string description;
  // Number of numbered lines below the heading. It fixes the length of the whole document, so a
  // step added to a document needs this count raised as well.
  std::size_t steps;
};

// Rows stand in the order builtin_general_skills() has to return, because expect_skills() pairs
// them by index.
const std::vector<Expected>& general_skills_expected() {
  static const std::vector<Expected> skills = {
      {"doc_digest",
       "Speed-read a long document: read it in chunks, produce a summary, key points and action "
       "items",
       6},
      {"file_organizer", "Tidy a folder: group by type / date, batch rename, find duplicates", 7},
      {"markdown_report", "Report format: ## sections, bullet points, conclusion first", 5},
      {"web_research",
       "Deep research: multi-query search + cross-checking, summarised into a report file", 7},
  };
  return skills;
}

// The position of bug_fix matters beyond this table: the word-for-word test below picks that
// document by index 1.
const std::vector<Expected>& coding_skills_expected() {
  static const std::vector<Expected> skills = {
      {"architecture",
       "System design: requirements -> constraints -> module split -> interfaces -> "
       "implementation",
       5},
      {"bug_fix", "Systematic debugging: reproduce -> locate -> minimal fix -> verify", 5},
      {"code_review", "Review: correctness / edge cases / style / security", 5},
      {"documentation", "Documentation standards: README / comments / change records", 5},
      {"git_workflow", "git discipline: check status first, small commits, branch and merge", 6},
      {"performance", "Measure first to find hotspots, then optimise, then compare", 5},
      {"python_best_practices", "Python conventions: type hints / pathlib / exceptions / style", 6},
      {"refactor",
       "Refactoring: behaviour unchanged, structure changed; deliver only when all tests are "
       "green",
       5},
      {"security_review",
       "Security checklist: injection / path traversal / sensitive data / permissions", 5},
      {"test_driven", "Write a failing test before implementing; the TDD red-green-refactor cycle",
       5},
  };
  return skills;
}

// Splits at line feeds and drops them. A final line feed adds no empty last line, while blank
// lines in between are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // The last line may lack a line feed. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Checks the parsed list against the table, and each document's form:
// frontmatter, a level-one heading, then the numbered steps.
void expect_skills(const std::vector<Skill>& skills, std::span<const std::string_view> texts,
                   const std::vector<Expected>& expected) {
  // Both sizes are asserted before the loop because it indexes all three sequences with the same
  // i. A failed ASSERT leaves just this helper, not the test that called it.
  ASSERT_EQ(skills.size(), expected.size());
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Skill& skill = skills[i];
    const Expected& want = expected[i];
    EXPECT_EQ(skill.name, want.name);
    EXPECT_EQ(skill.description, want.description) << want.name;
    // The path of a built-in skill is made from its name, for example "<built-in>/bug_fix.md"; it
    // is a label and no file on disk.
    EXPECT_EQ(skill.path, "<built-in>/" + want.name + ".md");
    EXPECT_TRUE(skill.triggers.empty()) << want.name;
    EXPECT_FALSE(skill.autoload) << want.name;
    // The body holds the complete document, frontmatter included, unlike a skill parsed from a
    // file, whose body stays unset.
    EXPECT_EQ(skill.body, std::string(texts[i])) << want.name;

    // Checked on the raw text because lines_of() gives the same lines with or without the final
    // line feed.
    ASSERT_TRUE(texts[i].ends_with("\n")) << want.name;
    const std::vector<std::string> lines = lines_of(texts[i]);
    // Five fixed lines come first: two fences, name, description and heading. doc_digest with 6
    // steps must therefore have exactly 11 lines, which rules out blank lines and wrapped steps,
    // and keeps the indexes below in range.
    ASSERT_EQ(lines.size(), 5 + want.steps) << want.name;
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: " + want.name);
    EXPECT_EQ(lines[2], "description: " + want.description);
    EXPECT_EQ(lines[3], "---");
    EXPECT_TRUE(lines[4].starts_with("# ")) << want.name;
    for (std::size_t step = 1; step <= want.steps; ++step) {
      const std::string number = std::to_string(step) + ". ";
      // Step 1 sits at index 5. The size comparison rejects a line that is just "1. " with no
      // words after it.
      EXPECT_TRUE(lines[4 + step].starts_with(number) && lines[4 + step].size() > number.size())
          << want.name << ": " << lines[4 + step];
    }
  }
}

TEST(BuiltinSkillsTest, CodingSkillsInOrder) {
  expect_skills(builtin_coding_skills(), builtin_coding_skill_texts(), coding_skills_expected());
}

TEST(BuiltinSkillsTest, GeneralSkillsInOrder) {
  expect_skills(builtin_general_skills(), builtin_general_skill_texts(), general_skills_expected());
}

TEST(BuiltinSkillsTest, HeadingsOfTheGeneralSkills) {
  const std::vector<std::string> headings = {"# Speed-reading a long document", "# File organising",
                                             "# Report format", "# Deep research and report"};
  const auto texts = builtin_general_skill_texts();
  ASSERT_EQ(texts.size(), headings.size());
  for (std::size_t i = 0; i < headings.size(); ++i) {
    // The heading is the fifth line, after the four frontmatter lines. at() throws if a document
    // is shorter, so the test fails instead of reading past the end.
    EXPECT_EQ(lines_of(texts[i]).at(4), headings[i]);
  }
}

// The general group precedes the coding group, and within each group the order is that of its own
// table, so the joined list is not sorted by name as a whole.
TEST(BuiltinSkillsTest, AllOfThemGeneralFirst) {
  std::vector<std::string> names;
  for (const Skill& skill : builtin_skills()) names.push_back(skill.name);
  const std::vector<std::string> expected = {
      "doc_digest",      "file_organizer", "markdown_report",       "web_research",
      "architecture",    "bug_fix",        "code_review",           "documentation",
      "git_workflow",    "performance",    "python_best_practices", "refactor",
      "security_review", "test_driven"};
  EXPECT_EQ(names, expected);
}

TEST(BuiltinSkillsTest, ABugFixDocumentWordForWord) {
  // One complete document is compared literally, which catches changes of wording in the steps
  // that the form checks in expect_skills() let through.
  EXPECT_EQ(builtin_coding_skill_texts()[1],
            "---\n"
            "name: bug_fix\n"
            "description: Systematic debugging: reproduce -> locate -> minimal fix -> verify\n"
            "---\n"
            "# Bug-fixing process\n"
            "1. Reproduce: produce a minimal reproducing input and confirm the error really "
            "occurs\n"
            "2. Locate: use logging / bisection / isolation to find the exact failing line and "
            "the root cause\n"
            "3. Fix: make the smallest change; do not refactor unrelated code while you are "
            "there\n"
            "4. Verify: rerun the original reproducing input plus the related tests; confirm the "
            "fix and that nothing else broke\n"
            "5. If the fix does not work, go back to step 2 and try a different idea; do not "
            "repeat the same kind of fix\n");
  // Copied out, so the skill stays valid however long the returned list lives.
  const Skill bug_fix = builtin_coding_skills().at(1);
  ASSERT_TRUE(bug_fix.body);
  EXPECT_TRUE(skill_body(*bug_fix.body).starts_with("# Bug-fixing process\n1. Reproduce: "));
}

// A broken document must not take its neighbours with it: the second text has no frontmatter and
// the third no description, and the first and last still come back in their order.
TEST(BuiltinSkillsTest, AnUnreadableDocumentIsLeftOutAndLogged) {
  // Has to exist before the parse call, since the warnings are written during that call.
  base::LogCapture capture;
  const std::string_view texts[] = {
      "---\nname: first\ndescription: One\n---\n# One\n1. Do it\n",
      "# No frontmatter\n1. Lost\n",
      "---\nname: nameless_description\n---\n# Two\n",
      "---\nname: last\ndescription: Three\n---\n# Three\n1. Do it\n",
  };
  const std::vector<Skill> skills = parse_builtin_skill_texts(texts, "kavrik.test_skills");
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "first");
  EXPECT_EQ(skills[1].name, "last");
  std::vector<std::string> warnings;
  for (const auto& entry : capture.entries()) {
    // Filtering by logger name and level keeps unrelated log entries from upsetting the
    // comparison.
    if (entry.logger == "kavrik.test_skills" && entry.level == spdlog::level::warn) {
      warnings.push_back(entry.message);
    }
  }
  // The messages say "<built-in>" without a file name, because the path is built from the skill's
  // name and these documents failed to parse.
  const std::vector<std::string> expected = {
      "built-in skill unreadable: skill file <built-in>: missing `---` frontmatter",
      "built-in skill unreadable: skill file <built-in>: frontmatter lacks `description`"};
  EXPECT_EQ(warnings, expected);
}

TEST(BuiltinSkillsTest, TheShippedDocumentsLogNothing) {
  base::LogCapture capture;
  // 4 general and 10 coding skills. A shipped document that failed to parse would lower the count
  // and leave a warning in the capture.
  EXPECT_EQ(builtin_skills().size(), 14u);
  EXPECT_TRUE(capture.entries().empty());
}

}  // namespace
}  // namespace kavrik
