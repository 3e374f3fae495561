#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <base/regex.h>
#include <base/text.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"

namespace kavrik {
namespace {

TEST(UnquotedBaseName, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"/usr/bin/rm\"", "rm"},
      {"C:\\Tools\\x.exe", "x.exe"},
      {"rm", "rm"},
      {"'dir/'", ""},
      {"''", ""},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(unquoted_base_name(word), expected) << word;
}

TEST(IsEnvAssignment, Forms) {
  const std::pair<const char*, bool> cases[] = {
      {"FOO=1", true},  {"A_b9=", true},    {"=x", false},   {"FOO", false},
      {"a-b=1", false}, {"--opt=1", false}, {"X=a=b", true},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(is_env_assignment(word), expected) << word;
}

TEST(ResolveProgram, LooksThroughWrappers) {
  using R = std::optional<ResolvedProgram>;
  const std::pair<const char*, R> cases[] = {
      {"sudo -u bob FOO=1 nice -n 10 rm -rf x", ResolvedProgram{"rm", "-rf x"}},
      {"# rm -rf x", std::nullopt},
      {"env", std::nullopt},
      {"  FOO=1 BAR=2  ", std::nullopt},
      {"", std::nullopt},
      {"A=1 /bin/rm  -r   y", ResolvedProgram{"rm", "-r y"}},
      {"cmd /c del x", ResolvedProgram{"del", "x"}},
      {"timeout 5 'python3' -c pass", ResolvedProgram{"pass", ""}},
      {"sudo # comment", std::nullopt},
      {"Sudo rm x", ResolvedProgram{"Sudo", "rm x"}},
      {"nohup ./run.sh &", ResolvedProgram{"run.sh", "&"}},
  };
  for (const auto& [segment, expected] : cases)
    EXPECT_EQ(resolve_program(segment), expected) << segment;
}

TEST(SegmentPrograms, FirstWordOfEachPiece) {
  EXPECT_EQ(segment_programs("(cd x; FOO=1 /usr/bin/Make all) | grep y && ls\n\n"),
            (std::vector<std::string>{"cd", "make", "grep", "ls"}));
  EXPECT_TRUE(segment_programs("A=1 B=2").empty());
}

TEST(IsCodeFile, Extensions) {
  const std::pair<const char*, bool> cases[] = {
      {"src/main.RS", true}, {".bashrc", false}, {"Makefile", false}, {"notes.md", false},
      {" app.tsx ", true},   {"dir/", false},    {"..", false},       {"", false},
      {".config.py", true},  {"a/b.c/.", true},  {"x.svelte", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_code_file(path), expected) << path;
}

TEST(NormalizeQuotes, FoldsQuotesCaretsAndBlanks) {
  EXPECT_EQ(normalize_quotes("  Echo \u201CHi\u201D  ^&  `RM`   \u2018x\u2019 "), "echo hi & rm x");
  EXPECT_EQ(normalize_quotes("r\\\"m -rf \"/\""), "r m -rf /");
  EXPECT_EQ(normalize_quotes("a\t\n b"), "a b");
  EXPECT_EQ(normalize_quotes("\xC3\x84RGER"), "\xC3\xA4rger");
}

// The folding as the two patterns give it, for comparison with the byte
// scans that do it for ASCII text.
std::string normalize_by_patterns(std::string_view command) {
  static const base::Regex escaped =
      base::Regex::fixed(R"re(\\["'])re", base::Regex::Mode::Unicode);
  static const base::Regex spaces = base::Regex::fixed(R"re(\s+)re", base::Regex::Mode::Unicode);
  const auto one_space = [](const base::RegexMatch&) { return std::string(" "); };
  std::string text(command);
  std::erase_if(text, [](char c) { return c == '^' || c == '`'; });
  text = *escaped.replaceAll(text, one_space);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '"' || c == '\''; }, ' ');
  text = *spaces.replaceAll(text, one_space);
  return base::toLower(trim_space(text));
}

TEST(NormalizeQuotes, EscapedQuotesAndWhiteSpaceAsThePatternsFoldThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\\\\"b", "a\\ b"},
      {"\\'x\\' \\\\", "x \\\\"},
      {"\\^\"rm", "rm"},
      {"x\v\f\r y \x1c z", "x y \x1c z"},
      {"a\u00A0\u2003 b\u3000", "a b"},
      {"tail\\", "tail\\"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(normalize_quotes(command), expected) << command;
    EXPECT_EQ(normalize_by_patterns(command), expected) << command;
  }
  for (int c = 1; c < 0x80; ++c) {
    const std::string command = std::string("a") + static_cast<char>(c) + static_cast<char>(c) +
                                "\\" + static_cast<char>(c) + "b";
    EXPECT_EQ(normalize_quotes(command), normalize_by_patterns(command)) << c;
  }
}

}  // namespace
}  // namespace kavrik
