#include "kavrik_tools/safety/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

struct PatternCase {
  const base::Regex* pattern;
  std::string text;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.text; }

class GuardPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(GuardPatternTest, MatchesExactlyItsTable) {
  EXPECT_EQ(GetParam().pattern->matches(GetParam().text), GetParam().matches)
      << GetParam().pattern->pattern();
}

INSTANTIATE_TEST_SUITE_P(
    PackageUninstall, GuardPatternTest,
    ::testing::Values(PatternCase{&package_uninstall_pattern(), "pip uninstall requests", true},
                      PatternCase{&package_uninstall_pattern(), "brew remove jq", true},
                      PatternCase{&package_uninstall_pattern(), "make uninstall", true},
                      PatternCase{&package_uninstall_pattern(), "python -m pip uninstall x", true},
                      PatternCase{&package_uninstall_pattern(), "sudo APT-GET purge nginx", true},
                      PatternCase{&package_uninstall_pattern(), "pip install x", false},
                      PatternCase{&package_uninstall_pattern(), "npm install left-pad", false}));

INSTANTIATE_TEST_SUITE_P(
    RecursiveDelete, GuardPatternTest,
    ::testing::Values(PatternCase{&recursive_delete_pattern(), "rm -rf build", true},
                      PatternCase{&recursive_delete_pattern(), "rm -r -f x", true},
                      PatternCase{&recursive_delete_pattern(), "rm -f -r x", true},
                      PatternCase{&recursive_delete_pattern(), "rm --recursive x", true},
                      PatternCase{&recursive_delete_pattern(), "Remove-Item -Path x -Recurse",
                                  true},
                      PatternCase{&recursive_delete_pattern(), "rd /s x", true},
                      PatternCase{&recursive_delete_pattern(), "rm -f x", false},
                      PatternCase{&recursive_delete_pattern(), "rm x", false}));

INSTANTIATE_TEST_SUITE_P(
    EnvChange, GuardPatternTest,
    ::testing::Values(PatternCase{&env_change_pattern(), "crontab -r", true},
                      PatternCase{&env_change_pattern(), "launchctl unload x", true},
                      PatternCase{&env_change_pattern(), "setx PATH x", true},
                      PatternCase{&env_change_pattern(), "systemctl disable nginx", true},
                      PatternCase{&env_change_pattern(), "crontab -l", false},
                      PatternCase{&env_change_pattern(), "systemctl status nginx", false}));

INSTANTIATE_TEST_SUITE_P(
    Paths, GuardPatternTest,
    ::testing::Values(PatternCase{&drive_path_pattern(), "C:\\Users", true},
                      PatternCase{&drive_path_pattern(), "d:/data", true},
                      PatternCase{&drive_path_pattern(), "/c:/x", false},
                      PatternCase{&find_delete_pattern(), "find . -name x -delete", true},
                      PatternCase{&find_delete_pattern(), "find . -delete && ls", true},
                      PatternCase{&find_delete_pattern(), "find . -name x; echo -delete", false},
                      PatternCase{&model_size_pattern(), "qwen3:8b", true},
                      PatternCase{&model_size_pattern(), "llama3.1:70b-q4", true},
                      PatternCase{&model_size_pattern(), "gemma:latest", false},
                      PatternCase{&file_name_token_pattern(), "see report.md", true},
                      PatternCase{&file_name_token_pattern(), "version 1.2", false}));

// The first group of `pattern`'s first match in `text`, or "-" without one.
std::string first_group(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.search(text);
  if (!found || !*found) return "-";
  return std::string((*found)->str(1));
}

TEST(GuardPatternGroupTest, CaptureTheTargetPath) {
  struct Case {
    const base::Regex* pattern;
    std::string text;
    std::string group;
  };
  const std::vector<Case> cases = {
      {&find_delete_pattern(), "find /tmp/x -name '*.log' -delete", "/tmp/x"},
      {&redirect_target_pattern(), "echo hi 2>> \"out file.txt\"", "\"out file.txt\""},
      {&redirect_target_pattern(), "ls &>|log.txt", "log.txt"},
      {&command_path_pattern(), "cat \"/etc/passwd\"", "/etc/passwd"},
      {&command_path_pattern(), "ls C:\\Windows;dir", "C:\\Windows"},
      {&command_path_pattern(), "cat ~/notes.txt", "~/notes.txt"},
      {&command_path_pattern(), "cat a/b", "-"},
      {&inline_code_path_pattern(), "open('/etc/hosts')", "/etc/hosts"},
      {&inline_code_path_pattern(), "print(x):~/.bashrc", "~/.bashrc"},
      {&model_size_pattern(), "qwen2.5:1.5b", "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_group(*c.pattern, c.text), c.group) << c.text;
}

TEST(GuardPatternTest, ShellWordsTakeQuotedRunsWhole) {
  auto words = shell_word_pattern().findAll(R"(a="b c" 'd e'|f)");
  ASSERT_TRUE(words);
  std::vector<std::string> texts;
  for (const base::RegexMatch& word : *words) texts.emplace_back(word.str());
  EXPECT_EQ(texts, (std::vector<std::string>{"a=", "\"b c\"", "'d e'", "f"}));
}

TEST(GuardPatternTest, ThinkPatternsFindBlocksAndStrayTags) {
  EXPECT_TRUE(think_block_pattern().matches("<THINK>\nplan\n</think>"));
  EXPECT_TRUE(think_block_pattern().matches("stray </think>"));
  EXPECT_TRUE(think_close_pattern().matches("</Think>"));
  EXPECT_FALSE(think_close_pattern().matches("<think>"));
}

TEST(OutsideReachTest, ThirtyThreePatternsInOrder) {
  EXPECT_EQ(outside_reach_patterns().size(), 33u);
  EXPECT_EQ(outside_reach_patterns()[0].pattern(), R"(cd\s+[a-z]:\\\\)");
  EXPECT_EQ(outside_reach_patterns()[19].pattern(), R"(\.ssh)");
  EXPECT_EQ(outside_reach_patterns()[32].pattern(), R"(d:\\)");
}

TEST(OutsideReachTest, FirstMatchingPatternGivesTheReach) {
  struct Case {
    std::string text;
    std::optional<std::string> reach;
  };
  const std::vector<Case> cases = {
      {"cat ~/.ssh/config", ".ssh"},
      {"cp notes.txt ~", "cp notes.txt ~"},
      {"mv a.txt /home/bob/", "mv a.txt /home/"},
      {"type c:\\users\\x", "type c:\\"},
      {"echo %appdata%", "%appdata%"},
      {"cat .env", ".env"},
      {"cat .environment", std::nullopt},
      {"cp a b && ls ~", std::nullopt},
      {"ls -la", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(outside_reach_match(c.text), c.reach) << c.text;
}

TEST(EnvMutationTest, PolicyDecidesWhetherTheCheckApplies) {
  SafetyPolicy policy;
  EXPECT_EQ(env_mutation_kind("pip uninstall x", policy), EnvMutationKind::package_uninstall);
  EXPECT_EQ(env_mutation_kind("crontab -r", policy), EnvMutationKind::env_change);
  EXPECT_EQ(env_mutation_kind("pip uninstall x; crontab -r", policy),
            EnvMutationKind::package_uninstall);
  EXPECT_EQ(env_mutation_kind("ls", policy), std::nullopt);
  policy.allow_env_mutation = true;
  EXPECT_EQ(env_mutation_kind("pip uninstall x", policy), std::nullopt);
  policy = SafetyPolicy{};
  policy.unsafe = true;
  EXPECT_EQ(env_mutation_kind("crontab -r", policy), std::nullopt);
}

TEST(EnvMutationTest, RefusalTextsNameTheSwitch) {
  EXPECT_EQ(env_mutation_refusal(EnvMutationKind::package_uninstall),
            "[safety net: package uninstall/removal detected; refused by default in unattended "
            "mode (stops a small model impulsively removing dependencies). If you really must "
            "uninstall, set AGENT_ALLOW_ENV_MUTATION=1 and retry.]");
  EXPECT_EQ(env_mutation_refusal(EnvMutationKind::env_change),
            "[safety net: system-environment change detected (setx / scheduled task / service "
            "removal / registry write); refused by default in unattended mode. If you really "
            "must, set AGENT_ALLOW_ENV_MUTATION=1 and retry.]");
}

}  // namespace
}  // namespace kavrik
