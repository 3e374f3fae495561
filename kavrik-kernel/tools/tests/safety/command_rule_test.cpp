#include "kavrik_tools/safety/command_rule.h"

#include <string>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

TEST(NormalizePathPattern, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \"'C:/Users//Me\\\\X'\"  ", "c:\\users\\me\\x"},
      {"/etc/", "\\etc\\"},
      {"' .SSH/ '", ".ssh\\"},
      {"\"\"", ""},
      {"\xC3\x84rger/Datei", "\xC3\xA4rger\\datei"},
      // Quotes go only where they stand at the very ends.
      {"\"'\"", ""},
      {"\" ' \"", "'"},
      {"\\\\wsl", "\\wsl"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(normalize_path_pattern(text), expected) << text;
}

TEST(CommandRuleTest, SeverityWords) {
  EXPECT_EQ(command_severity("severe"), CommandSeverity::severe);
  for (const char* word : {"deny", "Severe", "SEVERE", " severe", ""}) {
    EXPECT_EQ(command_severity(word), CommandSeverity::deny) << word;
  }
  const auto rule = compile_command_rule(CommandRule{"x", "severe", "why"});
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->level, CommandSeverity::severe);
  EXPECT_EQ(rule->severity, "severe");
  EXPECT_EQ(rule->reason, "why");
  EXPECT_FALSE(compile_command_rule(CommandRule::deny("(", "user_rule")));
}

TEST(CommandRuleTest, PatternsThatSeeOnlyTheirMatch) {
  const std::pair<const char*, bool> cases[] = {
      {R"(\brm\s+-[a-z]*f)", true},
      {R"(\b attrib\s*\+s|\b attrib\s*\+h)", true},
      {R"((?i)curl\b)", true},
      {R"((?i:curl)|(?<name>wget)|(?:x))", true},
      {R"([^\s&|;]+)", true},
      {R"([]^$])", true},
      {R"([^]$])", true},
      {R"(\^\$)", true},
      {R"((^|\s)dd\s+)", false},
      {R"(foo$)", false},
      {R"(\Afoo)", false},
      {R"(foo\z)", false},
      {R"(foo\Z)", false},
      {R"(\Gfoo)", false},
      {R"((?<=x)foo)", false},
      {R"((?<!x)foo)", false},
      {R"(foo(?=x))", false},
      {R"(foo(?!x))", false},
      {R"((*positive_lookahead:x)foo)", false},
      {R"((?C1)foo)", false},
      {R"(\Q^\E)", false},
      {R"(\c^)", false},
      {R"((?x)foo # [ comment
^bar)",
       false},
      {R"((?#^)foo)", false},
      {R"(x(?> *)\b)", false},
      {R"(x *+\b)", false},
      {R"(x{1,3}+y)", false},
      {R"(\++)", true},
      {R"((a)(?1))", false},
      {R"((?R)?x)", false},
      {R"((?(1)a|b))", false},
      {R"((?&n)(?<n>x))", false},
      {R"([abc)", false},
      {R"(foo\)", false},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(pattern_sees_only_its_match(pattern), expected) << pattern;
  }
}

TEST(CommandRuleTest, AMatchThatRunsIntoTheLimitCountsAsAHit) {
  const auto nested = compile_command_rule(CommandRule::deny("(x+x+)+[yz]", "user_rule"));
  ASSERT_TRUE(nested);
  const std::string long_run(40, 'x');
  ASSERT_FALSE(nested->regex.search(long_run)) << "the pattern no longer reaches the limit";
  EXPECT_TRUE(command_rule_hits(*nested, long_run));
  EXPECT_TRUE(command_rule_hits(*nested, "xxy"));
  EXPECT_FALSE(command_rule_hits(*nested, "xx"));
}

}  // namespace
}  // namespace kavrik
