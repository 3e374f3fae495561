/*
 * Feeds hand-built command histories and raw runner output to two functions and compares their
 * answers with tables. last_test_command takes a work folder and a list of CommandRecord, reads
 * the records in order, and gives a TestGuardVerdict that depends on both the records and the
 * entries of the folder. test_failure_lines needs nothing but one output text and turns it into a
 * TestRunResult. The records are built in memory, so the commands in them are plain data, while
 * TempTree supplies real folders where the folder's content decides the answer.
 */
#include "kavrik_agent/agent/test_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace kavrik {
namespace {

using testing::TempTree;

// The exit code is set directly because it decides whether a test run counts: "pytest -q" with 0
// can lead to a rerun, the same command with 1 cannot.
CommandRecord guard_shell(std::string command, std::optional<std::int32_t> code) {
  return CommandRecord{std::move(command), std::nullopt, code, false};
}

CommandRecord guard_write(std::string_view path, bool ok = true) {
  return command_record("create_file", path, ok);
}

TEST(LastTestCommandTest, RerunOrNot) {
  TempTree tree("kavrik-testguard");
  using Kind = TestGuardVerdict::Kind;
  struct Case {
    const char* name;
    std::vector<CommandRecord> records;
    TestGuardVerdict verdict;
  };
  // A verdict other than the empty one needs a test that exited with 0 and a successful change
  // after it; a write with ok set to false is no change. The command's form then picks the kind:
  // "2>&1" and "| tail -5" still allow a rerun, while "> out.txt" and "; rm -rf build" write
  // something and give cannot_rerun.
  const std::vector<Case> cases = {
      {"passed then edited",
       {guard_write("app.py"), guard_shell("pytest -q", 0),
        command_record("edit_file", "app.py", true)},
       {Kind::rerun, "pytest -q"}},
      {"output sent to a file",
       {guard_write("app.py"), guard_shell("pytest -q > out.txt", 0), guard_write("app.py")},
       {Kind::cannot_rerun, "pytest -q > out.txt"}},
      {"stderr folded in",
       {guard_write("app.py"), guard_shell("pytest -q 2>&1", 0), guard_write("app.py")},
       {Kind::rerun, "pytest -q 2>&1"}},
      {"with a reading part",
       {guard_shell("cd app && pytest -q | tail -5", 0), guard_write("x.py")},
       {Kind::rerun, "cd app && pytest -q | tail -5"}},
      {"with a writing part",
       {guard_shell("pytest -q; rm -rf build", 0), guard_write("x.py")},
       {Kind::cannot_rerun, "pytest -q; rm -rf build"}},
      {"failed test", {guard_shell("pytest -q", 1), guard_write("app.py")}, {}},
      {"test is last", {guard_write("app.py"), guard_shell("pytest -q", 0)}, {}},
      {"only reads after",
       {guard_shell("pytest -q", 0), guard_shell("cat app.py", 0), guard_write("a.py", false)},
       {}},
      {"nothing changed", {guard_shell("ls", 0)}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_test_command(tree.path(), c.records), c.verdict) << c.name;
  }
}

TEST(LastTestCommandTest, TestsNotRunWhenTheFolderHoldsTests) {
  using Kind = TestGuardVerdict::Kind;
  const std::vector<CommandRecord> records = {guard_write("app.py")};
  struct Case {
    const char* entry;
    bool folder;
    Kind kind;
  };
  // The records hold an edit and no test run, so the folder alone decides. Names match without
  // regard to case, as "Spec" and "Test_Main.py" show. Only top-level entries count: "src/tests"
  // gives none, and so does "testing", which merely begins like a test folder.
  const Case cases[] = {
      {"tests", true, Kind::tests_not_run},
      {"__tests__", true, Kind::tests_not_run},
      {"Spec", true, Kind::tests_not_run},
      {"Test_Main.py", false, Kind::tests_not_run},
      {"app_test.go", false, Kind::tests_not_run},
      {"app.spec.ts", false, Kind::tests_not_run},
      {"src/tests", true, Kind::none},
      {"testing", true, Kind::none},
      {"notes.md", false, Kind::none},
  };
  for (const Case& c : cases) {
    // Each case gets its own tree; in a shared one the first "tests" folder would answer for the
    // cases that expect none.
    TempTree tree("kavrik-testguard");
    if (c.folder) {
      tree.write(std::string(c.entry) + "/t.py", "x");
    } else {
      tree.write(c.entry, "x");
    }
    EXPECT_EQ(last_test_command(tree.path(), records).kind, c.kind) << c.entry;
  }
  TempTree empty("kavrik-testguard");
  // A folder that does not exist gives none instead of an exception.
  EXPECT_EQ(last_test_command(empty.path() / "missing", records).kind, Kind::none);
  EXPECT_EQ(last_test_command(empty.path(), {guard_shell("ls", 0)}).kind, Kind::none);
}

TEST(TestFailureLinesTest, Table) {
  using Kind = TestRunResult::Kind;
  struct Case {
    std::string output;
    TestRunResult result;
  };
  const std::vector<Case> cases = {
      {"[exit 0]\nSTDOUT:\n3 passed", {Kind::passed, "", 0}},
      {"[exit 127]\nsh: pytest: command not found", {}},
      {"[exit 9009]\n'pytest' is not recognized", {}},
      {"no tag at all", {}},
      {"[exit 1]\nSTDOUT:\nFAILED tests/test_a.py::test_x - assert 1 == 2\n"
       "  File \"/work/src/app.py\", line 12, in f\nE   assert 1 == 2\n",
       {Kind::failed, "tests/test_a.py::test_x - assert 1 == 2 | at app.py:12 | assert 1 == 2", 1}},
      {"[exit 2]\nmake: *** [all] Error 2", {Kind::failed, "make: *** [all] Error 2", 2}},
      {"[exit 1]\nFAIL src/a.test.js\n", {Kind::failed, "src/a.test.js", 1}},
      {"[exit 1]\n  File \"..\", line 3\n", {Kind::failed, "at :3", 1}},
      {"[exit 1]\nE " + std::string(200, 'e'), {Kind::failed, std::string(160, 'e'), 1}},
      {"[exit 3]\n   last words   \n", {Kind::failed, "last words", 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(test_failure_lines(c.output), c.result) << c.output;
}

}  // namespace
}  // namespace kavrik
