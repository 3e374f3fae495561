/*
 * Pins down, table by table, how shell command text is sorted into test runs, read-only commands
 * and commands that may change files. The text classifiers take a bare string, while
 * is_test_command and call_may_change_files take a CommandRecord, built here by check_failure_line
 * from a shell result or by command_record for a file tool. The answer for a record therefore
 * depends on its exit code and write flag as well as its text. The tests share no state and can
 * run in any order.
 */
#include "kavrik_agent/guards/command_classifiers.h"

#include <gtest/gtest.h>

#include "kavrik_agent/guards/command_record.h"

namespace kavrik {
namespace {

// The view owns nothing, so rows must be built from string literals or other text that outlives
// the loop; a temporary std::string would leave it dangling.
struct Case {
  std::string_view text;
  bool expected;
};

// Assignments and wrappers are looked through until a real command is found: sudo, -E, timeout
// with its 30, env and CI=1 all fall away before pytest decides. If nothing is left, as with "A=1
// B=2" or "sudo", the answer is false. Tools with many uses are judged by what follows their name,
// so "cargo test" counts and "cargo build" does not, and "python -m" needs a module name.
TEST(CommandClassifiersTest, TestInvocations) {
  const std::vector<Case> cases = {
      {"pytest -q", true},
      {"PYTHONPATH=. pytest", true},
      {"sudo -E timeout 30 env CI=1 pytest tests/", true},
      {"uv run pytest", true},
      {"poetry run mypy src", true},
      {"bundle exec rspec", true},
      {"cargo test --release", true},
      {"cargo build", false},
      {"go vet ./...", true},
      {"go build", false},
      {"npm test", true},
      {"npm run test:unit", true},
      {"yarn lint", true},
      {"npm ci", true},
      {"npm install", false},
      {"pnpm run-script --silent typecheck", true},
      {"npm run build", false},
      {"tsc --noEmit", true},
      {"tsc", false},
      {"python -m pytest", true},
      {"python3 -m http.server", false},
      {"python -m", false},
      {"python -c 'import tests'", false},
      {"python tests/helpers.py", true},
      {"python test_app.py", true},
      {"python app.py", false},
      {"node --inspect spec/run.js", true},
      {"./run_tests.sh", true},
      {"'./check-all.sh'", true},
      {"make check", true},
      {"make", false},
      {"deno test", true},
      {"deno run main.ts", false},
      {"dart analyze", true},
      {"ruff check .", true},
      {"ruff format .", false},
      {"echo test", false},
      {"", false},
      {"A=1 B=2", false},
      {"sudo", false},
  };
  for (const Case& test : cases) {
    // Streaming the text names the failing row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(is_test_invocation(test.text), test.expected) << test.text;
  }
}

// One test piece makes the whole line a test line, wherever it stands. "cd app && npm test" passes
// on its second piece and "pytest | tail -5" on its first; a newline separates just as && does.
TEST(CommandClassifiersTest, TestCommandLinesSplitIntoPieces) {
  EXPECT_TRUE(is_test_command_line("cd app && npm test"));
  EXPECT_TRUE(is_test_command_line("ls\npytest"));
  EXPECT_TRUE(is_test_command_line("pytest | tail -5"));
  EXPECT_FALSE(is_test_command_line("ls; cat a.txt"));
}

TEST(CommandClassifiersTest, Records) {
  EXPECT_TRUE(is_test_command(check_failure_line("cd app && pytest", "[exit 0]\nok")));
  // The path looks like a test script, yet writing such a file is not running it.
  EXPECT_FALSE(is_test_command(command_record("create_file", "test_x.py", true)));
  EXPECT_TRUE(call_may_change_files(check_failure_line("rm -r build", "[exit 0]\n")));
  EXPECT_FALSE(call_may_change_files(check_failure_line("ls -la", "[exit 0]\n")));
  // rm is not read-only, but "[timed out]" carries no exit code, so the call is not counted as a
  // change.
  EXPECT_FALSE(call_may_change_files(check_failure_line("rm x", "[timed out]")));
  // For file tools the success flag decides: the same delete counts when it went through and not
  // when it failed.
  EXPECT_TRUE(call_may_change_files(command_record("delete_file", "a.txt", true)));
  EXPECT_FALSE(call_may_change_files(command_record("delete_file", "a.txt", false)));
  // An exit tag beyond 32 bits is no exit code: the command did not visibly finish.
  EXPECT_FALSE(call_may_change_files(check_failure_line("rm x", "[exit 2147483648]\n")));
  // Commands that are not UTF-8 are judged on their bytes, never an error.
  EXPECT_FALSE(is_test_command(check_failure_line("\xFF\xFE ls", "[exit 0]")));
  // The redirect makes this a write even though cat only reads; the odd byte before it must not
  // hide the > sign.
  EXPECT_FALSE(is_read_only_command("cat \xFF > out"));
  EXPECT_TRUE(is_read_only_command("cat caf\xE9.txt"));
}

// A path qualifies by its file name or by a folder in it: src/tests/helper.py passes only through
// "tests", and the backslash path through "spec". Case is ignored, as TEST_X.PY shows, but the
// word must stand apart, so contest.py fails.
TEST(CommandClassifiersTest, TestScriptPaths) {
  const std::vector<Case> cases = {
      {"test_api.py", true},   {"api_test.py", true},         {"tests.sh", true},
      {"check_all", true},     {"verify-build.sh", true},     {"lint.js", true},
      {"run-tests.bat", true}, {"src/tests/helper.py", true}, {"C:\\proj\\spec\\x.rb", true},
      {"app.py", false},       {"contest.py", false},         {"", false},
      {"TEST_X.PY", true},     {"notes/test", true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(is_test_script_path(test.text), test.expected) << test.text;
  }
}

// A known reading command is not enough, because its flags and the shell around it can still
// write. Output redirection and command substitution are refused, though 2>/dev/null is allowed.
// Short flags are searched inside clusters, so "sed -ni" is caught like "sed -i". xargs and env
// are judged by the command they start: "xargs -n1" names none and fails, while bare env passes.
// Command names are case-sensitive, unlike script paths.
TEST(CommandClassifiersTest, ReadOnlyCommands) {
  const std::vector<Case> cases = {
      {"cat a.txt", true},
      {"ls -la 2>/dev/null", true},
      {"grep -r foo . | head -5", true},
      {"cat a > b", false},
      {"echo $(rm x)", false},
      {"echo `id`", false},
      {"", false},
      {"find . -name '*.py'", true},
      {"find . -delete", false},
      {"find . -exec rm {} ;", false},
      {"sed -n 1,5p f", true},
      {"sed -i s/a/b/ f", false},
      {"sed -ni p f", false},
      {"sed --in-place=.bak s/a/b/ f", false},
      {"sort -o out in", false},
      {"sort --output=out in", false},
      {"awk -i inplace '{print}' f", false},
      {"sudo cat /etc/hosts", true},
      {"/usr/bin/ls", true},
      {"xargs -0 grep foo", true},
      {"xargs rm", false},
      {"xargs -n1", false},
      {"env", true},
      {"env A=1 cat f", true},
      {"env A=1 rm f", false},
      {"git status", true},
      {"git -C repo log --oneline", true},
      {"git -c core.pager=cat diff", true},
      {"git commit -m x", false},
      {"git branch", true},
      {"git branch -a --sort -committerdate", true},
      {"git branch new-feature", false},
      {"git branch --list 'feat/*'", true},
      {"bd list", true},
      {"bd create x", false},
      {"rm -rf build", false},
      {"Cat a", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(is_read_only_command(test.text), test.expected) << test.text;
  }
}

// A bare word after git branch would create a branch, so it is accepted only as the value of an
// option or as a pattern in list mode. "abc123" belongs to --contains and "release-*" to -l,
// whereas "topic" stands alone and is refused. No arguments at all just lists branches.
TEST(CommandClassifiersTest, GitBranchArguments) {
  using Args = std::vector<std::string_view>;
  EXPECT_TRUE(git_branch_args_read_only({}));
  EXPECT_TRUE(git_branch_args_read_only(Args{"-vv", "--no-color"}));
  EXPECT_TRUE(git_branch_args_read_only(Args{"--contains", "abc123"}));
  EXPECT_TRUE(git_branch_args_read_only(Args{"--merged=main", "--format=%(refname)"}));
  EXPECT_TRUE(git_branch_args_read_only(Args{"-l", "release-*"}));
  EXPECT_FALSE(git_branch_args_read_only(Args{"-d", "old"}));
  EXPECT_FALSE(git_branch_args_read_only(Args{"-m", "a", "b"}));
  EXPECT_FALSE(git_branch_args_read_only(Args{"topic"}));
}

}  // namespace
}  // namespace kavrik
