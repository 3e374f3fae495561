// The coding policy's built-in skills, document by document: the exact text
// each one must hold, and the skill it reads as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_tools/skills/builtin_skills.h"
#include "kavrik_tools/skills/skills.h"

namespace kavrik::coding {
namespace {

// The parts of one skill document without their markup. Steps carry no numbers here; body_of
// derives them from their position.
struct SkillDocument {
  std::string name;
  std::string description;
  std::string heading;
  std::vector<std::string> steps;
};

// The tests compare by index, so the order here, alphabetical by name, must match the order of the
// built-in skills. The list is built once, on first use, and the reference stays valid for the
// rest of the run. Adjacent string literals join with nothing between them, so a wrapped step
// needs its blank inside the quotes.
const std::vector<SkillDocument>& expected_documents() {
  static const std::vector<SkillDocument> documents = {
      {"architecture",
       "System design: requirements -> constraints -> module split -> interfaces -> implementation",
       "Architecture design",
       {"Pin down requirements and constraints (performance / concurrency / maintainability / "
        "scale)",
        "Split into modules: single responsibility, clear interfaces",
        "Draw the data flow: where data comes from -> how it is processed -> where it goes",
        "Choose data structures and key algorithms, and give the reasons",
        "Write the design document first (design.md), then implement; the implementation follows "
        "the design"}},
      {"bug_fix",
       "Systematic debugging: reproduce -> locate -> minimal fix -> verify",
       "Bug-fixing process",
       {"Reproduce: produce a minimal reproducing input and confirm the error really occurs",
        "Locate: use logging / bisection / isolation to find the exact failing line and the root "
        "cause",
        "Fix: make the smallest change; do not refactor unrelated code while you are there",
        "Verify: rerun the original reproducing input plus the related tests; confirm the fix and "
        "that nothing else broke",
        "If the fix does not work, go back to step 2 and try a different idea; do not repeat the "
        "same kind of fix"}},
      {"code_review",
       "Review: correctness / edge cases / style / security",
       "Code review",
       {"Correctness: edge cases, empty input, type errors, off-by-one",
        "Logic: unhandled exceptions, races, resource leaks",
        "Style: naming, duplicated code, overlong functions",
        "Security: injection, hard-coded secrets, dangerous permissions",
        "Output: list the issues by severity; for each give the location plus a suggested fix"}},
      {"documentation",
       "Documentation standards: README / comments / change records",
       "Documentation standards",
       {"README: purpose, quick start, configuration, examples",
        "Code comments explain why, not what",
        "Key functions get a docstring (purpose / parameters / return value)",
        "Changes go into the CHANGELOG or the documentation change record",
        "Keep documentation and code consistent"}},
      {"git_workflow",
       "git discipline: check status first, small commits, branch and merge",
       "git workflow",
       {"Before acting, run git status / git diff to understand the current state",
        "If not initialised, git init first; if git complains about a missing identity, set git "
        "config user.name/user.email",
        "Small commits: one logical change per commit, with a short, clear message",
        "New features on a branch: git checkout -b feature/xxx, merge once done",
        "Merge: git checkout main && git merge feature/xxx",
        "Use git log --oneline to confirm the commit history looks as expected"}},
      {"performance",
       "Measure first to find hotspots, then optimise, then compare",
       "Performance optimisation",
       {"Measure first: time/cProfile to find hotspots; record the baseline numbers",
        "Optimise only the hotspots, never by guesswork",
        "Common moves: avoid O(n^2) (use set/dict), list comprehensions, cut repeated "
        "computation, caching",
        "Measure again after optimising; record the speed-up factor",
        "Keep behaviour correct; all tests green"}},
      {"python_best_practices",
       "Python conventions: type hints / pathlib / exceptions / style",
       "Python coding conventions",
       {"Type hints: def f(x: int) -> str", "Use pathlib.Path for paths, not string concatenation",
        "Catch specific exceptions; avoid bare except",
        "snake_case naming that states the intent clearly", "Use with to manage files / resources",
        "When done, verify the syntax with python -m py_compile"}},
      {"refactor",
       "Refactoring: behaviour unchanged, structure changed; deliver only when all tests are green",
       "Refactoring principles",
       {"Behaviour unchanged, structure changed; tests must be all green before and after the "
        "refactor",
        "Extract duplicated logic into functions; split long functions into small ones",
        "One kind of refactoring at a time; run the tests after every step",
        "Names are documentation: variable / function names state the intent",
        "Do not add features while you are there; that is a new requirement, not a refactor"}},
      {"security_review",
       "Security checklist: injection / path traversal / sensitive data / permissions",
       "Security check",
       {"Input validation: shell command concatenation -> command injection; SQL string "
        "concatenation -> SQL injection; uncontrolled path joining -> path traversal",
        "Sensitive data: hard-coded passwords / API keys / secrets -> must be removed or moved to "
        "environment variables",
        "Permissions: check whether file paths can escape (..) and whether writes can land "
        "anywhere",
        "Fixes: prefer parameterised queries, allow-list validation, subprocess with an argument "
        "list (no shell=True string building)",
        "After fixing, run the tests to confirm behaviour is unchanged"}},
      {"test_driven",
       "Write a failing test before implementing; the TDD red-green-refactor cycle",
       "TDD cycle",
       {"First write a test that fails (red), describing the expected behaviour",
        "Write the minimal implementation that makes it pass (green)",
        "Refactor, keeping all tests green",
        "Run with pytest -q; on failure read only the first failing test and fix until it passes",
        "Test files are named test_*.py, functions test_*; assertions must be specific"}},
  };
  return documents;
}

// Numbers the steps from 1 and ends each line, the last included, with a newline: the refactor
// document starts "# Refactoring principles", then "1. Behaviour unchanged, ...". Step order
// carries meaning, since the last bug_fix step sends the reader back to step 2, which is "Locate".
std::string body_of(const SkillDocument& document) {
  std::string body = "# " + document.heading + "\n";
  for (std::size_t i = 0; i < document.steps.size(); ++i) {
    body += std::to_string(i + 1) + ". " + document.steps[i] + "\n";
  }
  return body;
}

// Puts the header block between two "---" lines ahead of the body, with no blank line after it.
// Descriptions go in unquoted even when they hold a colon, as in "Systematic debugging: reproduce
// -> ...", so a reader must take the rest of the line as the value.
std::string text_of(const SkillDocument& document) {
  return "---\nname: " + document.name + "\ndescription: " + document.description + "\n---\n" +
         body_of(document);
}

TEST(BuiltinCodingSkillsTest, DocumentsByteForByte) {
  const auto texts = builtin_coding_skill_texts();
  const std::vector<SkillDocument>& expected = expected_documents();
  // The loop indexes both lists with one counter, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The comparison is exact: a changed blank or a missing final newline fails it, so an edit to
    // a built-in text needs the same edit in the list above.
    EXPECT_EQ(texts[i], text_of(expected[i])) << expected[i].name;
  }
}

TEST(BuiltinCodingSkillsTest, SkillsReadFromTheDocuments) {
  const std::vector<Skill> skills = builtin_coding_skills();
  const std::vector<SkillDocument>& expected = expected_documents();
  // Also protects front() and back() below, which are undefined on an empty vector, and keeps the
  // index within the ten expected documents.
  ASSERT_EQ(skills.size(), 10U);
  EXPECT_EQ(skills.front().name, "architecture");
  EXPECT_EQ(skills.back().name, "test_driven");
  for (std::size_t i = 0; i < skills.size(); ++i) {
    const Skill& skill = skills[i];
    EXPECT_EQ(skill.name, expected[i].name);
    // Matches only if the header reader keeps colons and arrows inside the value, since several
    // descriptions contain them.
    EXPECT_EQ(skill.description, expected[i].description);
    // The body is optional, and the next checks dereference it.
    ASSERT_TRUE(skill.body) << skill.name;
    // The stored body is the whole document, header block included. skill_body cuts the header
    // off, and its result must equal the numbered steps with their heading.
    EXPECT_EQ(*skill.body, text_of(expected[i])) << skill.name;
    EXPECT_EQ(skill_body(*skill.body), body_of(expected[i])) << skill.name;
    // The documents state only a name and a description, so triggers and autoload must come out at
    // their defaults: none and off.
    EXPECT_TRUE(skill.triggers.empty()) << skill.name;
    EXPECT_FALSE(skill.autoload) << skill.name;
    // The path is a label built from the name, such as "<built-in>/refactor.md", and does not lead
    // to a file on disk.
    EXPECT_EQ(skill.path, "<built-in>/" + skill.name + ".md");
    // This checks the expected list itself. A comma lost between two step literals would silently
    // join them, and a five-step document would then count four. Two documents have six steps;
    // adding or removing a step means changing this line as well.
    const std::size_t steps =
        skill.name == "git_workflow" || skill.name == "python_best_practices" ? 6U : 5U;
    EXPECT_EQ(expected[i].steps.size(), steps) << skill.name;
  }
}

TEST(BuiltinCodingSkillsTest, PoliciesCarryThem) {
  // Reduces a skill list to its names in order, so the comparisons below catch a moved, missing or
  // repeated skill but not a changed text; the tests above cover the texts.
  const auto names = [](const std::vector<Skill>& skills) {
    std::vector<std::string> found;
    for (const Skill& skill : skills) found.push_back(skill.name);
    return found;
  };
  std::vector<std::string> coding;
  for (const SkillDocument& document : expected_documents()) coding.push_back(document.name);
  // The coding policy carries these ten skills and no others, in document order.
  EXPECT_EQ(names(turn_policy_for("coding").skills), coding);

  // The unattended policy carries the general skills first and the coding ones after them. The
  // order is part of the check, so the same names with the two groups swapped would fail.
  std::vector<std::string> unattended = names(builtin_general_skills());
  unattended.insert(unattended.end(), coding.begin(), coding.end());
  EXPECT_EQ(names(turn_policy_for("unattended").skills), unattended);
  // The general policy must not pick up any coding skill; an extra name at the end would make the
  // lists differ.
  EXPECT_EQ(names(turn_policy_for("general").skills), names(builtin_general_skills()));
}

}  // namespace
}  // namespace kavrik::coding
