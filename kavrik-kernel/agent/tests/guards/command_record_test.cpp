/*
 * Checks how the raw text of a tool result becomes a CommandRecord and what is later read from
 * that record. A result opens with a bracketed tag that may hold the exit code; the output after
 * it is searched for a failure line. File tools skip that parsing and store their success
 * directly. The name pattern for check scripts and the excerpt helpers are tested here too, each
 * without shared state.
 */
#include "kavrik_agent/guards/command_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// Blank space before the tag is skipped, but other text is not, so "STDOUT:\n[exit 1]" gives no
// code. 2147483647 is the largest 32-bit value; one more yields nullopt instead of wrapping round
// to a negative code.
TEST(ResultExitCodeTest, ReadsTheLeadingTag) {
  struct Case {
    std::string result;
    std::optional<std::int32_t> code;
  };
  const std::vector<Case> cases = {
      {"[exit 0]\nSTDOUT:\n", 0},
      {"  \n[exit -1]\n", -1},
      {"[exit 127]", 127},
      {"[exit 2147483647]", 2147483647},
      {"[exit 2147483648]", std::nullopt},
      {"[blocked: no]", std::nullopt},
      {"STDOUT:\n[exit 1]", std::nullopt},
      {"[exit x]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(result_exit_code(c.result), c.code) << c.result;
}

// The exit code comes first: with code 0, words such as "0 failed" are not reported. Otherwise the
// first matching line is returned trimmed, without its carriage return. Matching happens before
// shortening: in the last row FAILED stands after 70 x's, yet the line is found and then cut to 60
// characters plus an ellipsis.
TEST(CheckFailureLineTest, FindsTheFirstFailingOutputLine) {
  struct Case {
    std::string result;
    std::optional<std::string> failure_line;
  };
  const std::vector<Case> cases = {
      {"[exit 1]\nSTDOUT:\nok\nFAILED tests/test_a.py::x\nSTDERR:\n", "FAILED tests/test_a.py::x"},
      {"[exit 1]\nSTDOUT:\n\nSTDERR:\n  error: cannot find value `x`  \n",
       "error: cannot find value `x`"},
      {"[exit 1]\nSTDERR:\nTraceback (most recent call last):\n",
       "Traceback (most recent call last):"},
      {"[exit 127]\nSTDERR:\nbash: foo: command not found\r\n", "bash: foo: command not found"},
      {"[exit 1]\nSTDERR:\nerror[E0425]: x\n", "error[E0425]: x"},
      {"[exit 1]\nSTDOUT:\nValueError: bad\n", std::nullopt},
      {"[exit 1]\nSTDOUT:\nKeyException raised\n", "KeyException raised"},
      {"[exit 0]\nSTDOUT:\nno errors found\n", std::nullopt},
      {"[exit 0]\nSTDOUT:\nall passed, 0 failed\n", std::nullopt},
      {"[exit 1]\nSTDOUT:\n" + std::string(70, 'x') + " FAILED\n", std::string(60, 'x') + "\u2026"},
  };
  for (const Case& c : cases) {
    const CommandRecord record = check_failure_line("pytest -q", c.result);
    EXPECT_EQ(record.failure_line, c.failure_line) << c.result;
    EXPECT_EQ(record.command, "pytest -q");
    EXPECT_FALSE(record.is_write);
  }
}

// The tag contains FAILED, which would match as output. Only "fine" is left to search once the tag
// is set aside, and a blocked call has no exit code.
TEST(CheckFailureLineTest, LeadingTagIsNotReadAsOutput) {
  const CommandRecord record = check_failure_line("x", "[blocked: 404 FAILED]\nfine\n");
  EXPECT_EQ(record.failure_line, std::nullopt);
  EXPECT_EQ(record.exit_code, std::nullopt);
}

TEST(CommandRecordTest, WritingRecordsAndDerivedProperties) {
  // The read-only test is passed in, so this stand-alone rule keeps the checks independent of the
  // real classifier.
  const auto read_only = [](std::string_view command) { return command.starts_with("ls"); };
  const CommandRecord written = command_record("create_file", "a.md", true);
  // A successful file tool is stored as exit code 0 with no failure line, which lets succeeded()
  // treat it like a shell command.
  EXPECT_EQ(written, (CommandRecord{"create_file a.md", std::nullopt, 0, true}));
  EXPECT_TRUE(written.succeeded());
  EXPECT_TRUE(may_change_files(written, read_only));

  const CommandRecord refused = command_record("edit_file", "", false);
  // Tool name and path are joined by one space, which stays even when the path is empty.
  EXPECT_EQ(refused.command, "edit_file ");
  EXPECT_FALSE(refused.succeeded());
  EXPECT_FALSE(may_change_files(refused, read_only));

  EXPECT_FALSE(may_change_files(check_failure_line("ls -la", "[exit 0]\n"), read_only));
  // A command that exits with 2 did run and may have written files before failing. The blocked one
  // below has no exit code and does not count.
  EXPECT_TRUE(may_change_files(check_failure_line("make", "[exit 2]\n"), read_only));
  EXPECT_FALSE(may_change_files(check_failure_line("make", "[blocked: x]"), read_only));
}

// The check word must start the name or follow a separator, which rules out contest.py and mytest;
// runtests is accepted without one.
TEST(CheckScriptNameTest, NamesOfCheckScripts) {
  for (const char* name : {"test_app.py", "app_test.py", "tests", "check.sh", "verify-output",
                           "lint.js", "run_tests.sh", "runtests", "my-check.bat", "test"}) {
    EXPECT_TRUE(check_script_name_pattern().matches(name)) << name;
  }
  for (const char* name : {"app.py", "contest.py", "build.sh", "mytest"}) {
    EXPECT_FALSE(check_script_name_pattern().matches(name)) << name;
  }
}

// One leading cd step is dropped, and only if a command follows it: "cd a && b && c" becomes "b &&
// c", while a lone cd stays whole. Lines of exactly 60 characters are kept uncut; the ellipsis
// appears from 61.
TEST(ExcerptTest, CommandsAndLines) {
  EXPECT_EQ(command_excerpt("cd /work/app && pytest -q"), "pytest -q");
  EXPECT_EQ(command_excerpt("cd /work/app"), "cd /work/app");
  EXPECT_EQ(command_excerpt("  cd a && b && c  "), "b && c");
  EXPECT_EQ(command_excerpt("ls && cd x"), "ls && cd x");
  EXPECT_EQ(first_line_excerpt("  first  \r\nsecond"), "first");
  EXPECT_EQ(first_line_excerpt(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(first_line_excerpt(std::string(30, 'a') + std::string(31, 'b')),
            std::string(30, 'a') + std::string(30, 'b') + "\u2026");
  // Each of these characters takes two bytes in UTF-8. The limit counts characters, so 61 of them
  // are cut to 60, which is 120 bytes, and no character is split.
  std::string wide;
  for (int i = 0; i < 61; ++i) wide += "\u00e9";
  EXPECT_EQ(first_line_excerpt(wide), wide.substr(0, 120) + "\u2026");
}

}  // namespace
}  // namespace kavrik
