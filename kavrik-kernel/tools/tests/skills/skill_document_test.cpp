/*
 * Covers the parser for a single skill document, working up from its parts. split_frontmatter()
 * cuts the text into key/value pairs and a body, skill_body() returns the part meant for the
 * reader, and parse_skill_document() turns the pairs into a Skill or a SkillFormat error. The last
 * test follows a built-in document, which keeps its text in memory, through to the prompt text. No
 * test here touches the disk; paths are plain labels.
 */
#include <string>

#include <gtest/gtest.h>

#include "kavrik_tools/skills/skills.h"

namespace kavrik {
namespace {

// Table of small documents for the line-based frontmatter reader. Where pairs is nullopt the split
// has to fail, and the body in that row is not compared.
TEST(SplitFrontmatterTest, Blocks) {
  struct Case {
    const char* name;
    std::string document;
    std::optional<Frontmatter> pairs;
    std::string body;
  };
  // An indented line is read by the state of the key above it. While that key has no value,
  // "author: Ann" under "meta:" becomes the key "meta.author"; once it has one, as in
  // "description: Writes", the line is joined on with a blank, colon and all. A would-be key
  // containing a blank, such as "two words", is always text. Block marks like "|" and ">-" leave
  // the value empty, and lines are joined by blanks whichever mark is used.
  const Case cases[] = {
      {"plain", "---\nname: a\ndescription: b\n---\nBody\n",
       Frontmatter{{"name", "a"}, {"description", "b"}}, "Body\n"},
      {"crlf", "---\r\nname: a\r\n---\r\nBody", Frontmatter{{"name", "a"}}, "Body"},
      {"bom", "\xEF\xBB\xBF---\nname: a\n---\n", Frontmatter{{"name", "a"}}, ""},
      {"no opening", "name: a\n---\n", std::nullopt, ""},
      {"no end", "---\nname: a\ndescription: b\n", std::nullopt, ""},
      {"opening without line end", "--- name: a\n---\n", std::nullopt, ""},
      {"later key replaces", "---\nname: a\nname: b\n---\n", Frontmatter{{"name", "b"}}, ""},
      {"key without colon skipped", "---\njunk\nname: a: b\n---\n", Frontmatter{{"name", "a: b"}},
       ""},
      {"continuation without key skipped", "---\n  lost\nname: a\n---\n",
       Frontmatter{{"name", "a"}}, ""},
      {"block joined", "---\ndescription: |\n  first line\n  second line\n---\n",
       Frontmatter{{"description", "first line second line"}}, ""},
      {"folded dash", "---\ndescription: >-\n  one\n\n  two\n---\n",
       Frontmatter{{"description", "one two"}}, ""},
      {"dotted key while empty", "---\nmeta:\n  author: Ann\n  tags: x, y\n---\n",
       Frontmatter{{"meta", ""}, {"meta.author", "Ann"}, {"meta.tags", "x, y"}}, ""},
      {"pair appended once valued", "---\ndescription: Writes\n  note: not a key\n---\n",
       Frontmatter{{"description", "Writes note: not a key"}}, ""},
      {"pair with blank before mark appended", "---\ndescription: |\n  two words: text\n---\n",
       Frontmatter{{"description", "two words: text"}}, ""},
      {"body after close skips one line end", "---\nname: a\n---\n\nText",
       Frontmatter{{"name", "a"}}, "\nText"},
  };
  for (const Case& c : cases) {
    auto split = split_frontmatter(c.document);
    // Asserted first, so that past the next line both the split and the expected pairs hold a
    // value.
    ASSERT_EQ(split.has_value(), c.pairs.has_value()) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->frontmatter, *c.pairs) << c.name;
    EXPECT_EQ(split->body, c.body) << c.name;
  }
}

// Blank lines and indentation before the first word are removed, while the final line feed stays.
// Text without frontmatter is returned whole and is not an error.
TEST(SkillBodyTest, AfterFrontmatterOrWhole) {
  EXPECT_EQ(skill_body("---\nname: a\n---\n\n  Do this.\n"), "Do this.\n");
  EXPECT_EQ(skill_body("No frontmatter here."), "No frontmatter here.");
}

TEST(ParseSkillDocumentTest, FieldsAndErrors) {
  // Triggers are split at commas, trimmed and lower-cased, and empty pieces are dropped: "Report,
  // WRITE up ,," leaves "report" and "write up".
  auto skill = parse_skill_document(
      "---\nname: report\ndescription: Writes reports\ntriggers: Report, WRITE up ,,\n"
      "autoload: YES\n---\nBody",
      "/s/report.md", std::nullopt);
  ASSERT_TRUE(skill) << skill.error().text();
  EXPECT_EQ(skill->name, "report");
  EXPECT_EQ(skill->description, "Writes reports");
  EXPECT_EQ(skill->triggers, (std::vector<std::string>{"report", "write up"}));
  EXPECT_TRUE(skill->autoload);
  EXPECT_EQ(skill->path, "/s/report.md");
  // The text is not kept for a document that came from a file; an unset body marks a skill whose
  // text must be fetched through its path.
  EXPECT_FALSE(skill->body);

  struct Case {
    std::string document;
    std::optional<std::string> fallback;
    std::string error;
  };
  // A key with an empty value counts as missing. In the row with "note: only a pair", the
  // description is still empty when the indented line arrives, so the pair is stored as
  // "description.note" and the description itself stays empty.
  const Case cases[] = {
      {"# Title\n", std::nullopt, "skill file /p.md: missing `---` frontmatter"},
      {"---\ndescription: d\n---\n", std::nullopt, "skill file /p.md: frontmatter lacks `name`"},
      {"---\nname:\ndescription: d\n---\n", std::nullopt,
       "skill file /p.md: frontmatter lacks `name`"},
      {"---\nname: a\n---\n", std::nullopt, "skill file /p.md: frontmatter lacks `description`"},
      {"---\nname: a\ndescription: |\n  note: only a pair\n---\n", std::nullopt,
       "skill file /p.md: frontmatter lacks `description`"},
      {"---\nname: a\ndescription: d\n", std::nullopt,
       "skill file /p.md: missing `---` frontmatter"},
  };
  for (const Case& c : cases) {
    auto failed = parse_skill_document(c.document, "/p.md", c.fallback);
    ASSERT_FALSE(failed) << c.document;
    EXPECT_EQ(failed.error().kind(), KernelErrorKind::SkillFormat);
    EXPECT_EQ(failed.error().text(), c.error);
  }

  // With a fallback the missing name is no error; a skill folder passes its own name this way.
  auto named = parse_skill_document("---\ndescription: d\n---\n", "/f/SKILL.md", "folder");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "folder");
}

// Case does not matter, but just "yes", "true", "1" and "on" switch autoloading on. Other words,
// such as "y", and an empty value mean off without an error.
TEST(ParseSkillDocumentTest, AutoloadWords) {
  for (const auto& [word, on] : std::vector<std::pair<std::string, bool>>{{"yes", true},
                                                                          {"Yes", true},
                                                                          {"TRUE", true},
                                                                          {"1", true},
                                                                          {"on", true},
                                                                          {"y", false},
                                                                          {"no", false},
                                                                          {"", false}}) {
    auto skill = parse_skill_document("---\nname: a\ndescription: d\nautoload: " + word + "\n---\n",
                                      "p", std::nullopt);
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->autoload, on) << word;
  }
}

// The name from the frontmatter goes into the path and the document is kept whole;
// skill_prompt_text() strips the frontmatter when the text is used. If parsing fails there is no
// skill to name, so the error says just "<built-in>".
TEST(ParseBuiltinSkillTest, KeepsTheDocument) {
  const std::string document = "---\nname: app\ndescription: Builds apps\n---\n\nUse the tools.";
  auto skill = parse_builtin_skill(document);
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->path, "<built-in>/app.md");
  EXPECT_EQ(skill->body, document);
  EXPECT_EQ(skill_prompt_text(*skill), "Use the tools.");
  EXPECT_EQ(parse_builtin_skill("---\nname: app\n---\n").error().text(),
            "skill file <built-in>: frontmatter lacks `description`");
}

}  // namespace
}  // namespace kavrik
