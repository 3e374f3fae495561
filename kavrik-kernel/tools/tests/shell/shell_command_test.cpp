/*
 * Runs real shell commands and checks the text built from their results: exit code, both outputs,
 * and the notes added after a time-out, a stop or a lingering background process.
 * run_shell_command yields a ShellRunOutcome, and shell_command_answer turns it into text and
 * trims long output. The last test covers the register of running process groups, which can be
 * killed together.
 */
#include "kavrik_tools/shell/shell_command.h"

#include <signal.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_conversation/process/child_process.h"
#include "kavrik_conversation/process/running_groups.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The environment is given in full, so the real one does not leak in. The two keys are there to
// prove that a command cannot see them, and the short grace keeps the background test from taking
// long.
class ShellCommandTest : public ::testing::Test {
 protected:
  ShellCommandTest() {
    settings_.workdir = folder_.path().string();
    settings_.output_grace = 300ms;
    settings_.base_env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"KAVRIK_API_KEY", "secret"}, {"KAVRIK_CLOUD_API_KEY", "c"}};
  }

  // The time limit goes to both calls, because the answer quotes it when a command runs too long.
  std::string answer(const std::string& command, bool slim = false) {
    const ShellRunOutcome outcome = run_shell_command(command, settings_);
    return shell_command_answer(outcome, settings_.timeout, slim, {}, true);
  }

  testing::TempFolder folder_;
  ShellRunSettings settings_;
};

TEST_F(ShellCommandTest, EchoAndExitCodes) {
  EXPECT_EQ(answer("echo hi"), "[exit 0]\nSTDOUT:\nhi\n\nSTDERR:\n");
  EXPECT_EQ(answer("exit 3"), "[exit 3]\nSTDOUT:\n\nSTDERR:\n");
  EXPECT_EQ(answer(""), "[exit 0]\nSTDOUT:\n\nSTDERR:\n");
}

TEST_F(ShellCommandTest, EnvironmentAndFolder) {
  EXPECT_EQ(
      answer("printf '%s|%s|%s|%s' \"${KAVRIK_API_KEY-unset}\" \"${KAVRIK_CLOUD_API_KEY-unset}\" "
             "\"$PYTHONIOENCODING$PYTHONUTF8\" \"$(pwd)\""),
      "[exit 0]\nSTDOUT:\nunset|unset|utf-81|" + settings_.workdir + "\nSTDERR:\n");
}

TEST_F(ShellCommandTest, ATimeOutCutsOutputAndKillsTheTree) {
  // The limit leaves the commands ample time to write their output first.
  settings_.timeout = 2s;
  const ShellRunOutcome outcome = run_shell_command(
      "echo $$ > pid; head -c 10000 /dev/zero | tr '\\0' a; sleep 100", settings_);
  EXPECT_TRUE(outcome.timed_out);
  // Death by a signal is reported as the negative signal number, and SIGKILL is 9.
  EXPECT_EQ(outcome.exit_code, -9);
  const std::string text = shell_command_answer(outcome, settings_.timeout, false, {}, true);
  // After a time-out 4000 of the 10000 characters are kept, fewer than the 5000 of a command that
  // ends by itself.
  EXPECT_EQ(text, "[exit -9]\nSTDOUT:\n" + std::string(4000, 'a') +
                      "\n[timed out after 2s: the limit was reached and the process tree was "
                      "terminated]\nSTDERR:\n");
}

TEST_F(ShellCommandTest, AStopFlagStopsTheCommand) {
  // The flag is up before the command starts, so the test needs no second thread and no waiting.
  settings_.stop = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(answer("sleep 100"),
            "[exit -9]\nSTDOUT:\n\n[stopped by the user: the process tree was "
            "terminated]\nSTDERR:\n");
}

TEST_F(ShellCommandTest, ABackgroundProcessHoldingTheOutputIsStopped) {
  // The sleep inherits the output of the shell, so reading to the end would take 100 seconds
  // although the shell has already exited with 0. After the grace period the process is stopped
  // and a note says so.
  const std::string text = answer("echo $$ > pid; sleep 100 &");
  EXPECT_THAT(text, StartsWith("[exit 0]\nSTDOUT:\n\nSTDERR:\n\n[a background process kept"));
  EXPECT_THAT(text, EndsWith("(cmd > file.log 2>&1 &).]"));
}

TEST_F(ShellCommandTest, ABackgroundProcessWithRedirectedOutputIsLeftRunning) {
  // The grace is far longer than the test should take. With its output redirected the process
  // holds nothing open, so the command can finish at once and the process is left alone.
  settings_.output_grace = 60s;
  EXPECT_EQ(answer("sleep 100 >/dev/null 2>&1 & echo $! > bg"), "[exit 0]\nSTDOUT:\n\nSTDERR:\n");
  // Meant to outlive the command; this test ends it.
  testing::TempFolder& folder = folder_;
  std::ifstream file(folder / "bg");
  pid_t background = 0;
  file >> background;
  // Guards the kill below: a failed read leaves 0, and kill with 0 would signal the group of the
  // test itself.
  ASSERT_GT(background, 1);
  ::kill(background, SIGKILL);
}

TEST_F(ShellCommandTest, OutputThatIsNotUtf8IsDecoded) {
  // Octal 351 is the byte E9, an e with an acute accent in Latin-1 but invalid on its own in
  // UTF-8. The answer holds it as C3 A9.
  const std::string text = answer("printf 'caf\\351\\n'");
  EXPECT_EQ(text, "[exit 0]\nSTDOUT:\ncaf\xC3\xA9\n\nSTDERR:\n");
}

TEST_F(ShellCommandTest, ACommandThatIsNotUtf8RunsAsItsBytes) {
  // Four bytes prove that E9 reached the shell unchanged; converted to UTF-8 it would take two
  // bytes and the count would be 5.
  EXPECT_EQ(answer("printf '%s' 'caf\xE9' > out.txt; wc -c < out.txt"),
            "[exit 0]\nSTDOUT:\n4\n\nSTDERR:\n");
}

TEST_F(ShellCommandTest, TailsAndTheSlimForm) {
  const std::string text = answer("head -c 6000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(text, "[exit 0]\nSTDOUT:\n" + std::string(5000, 'x') + "\nSTDERR:\n");
  // The slim form cuts 3000 characters to the last 2500 and says so in the headings; 2000
  // characters below stay whole and keep the plain headings.
  EXPECT_THAT(answer("head -c 3000 /dev/zero | tr '\\0' x", true),
              StartsWith("[exit 0]\nSTDOUT (tail):\n" + std::string(2500, 'x') +
                         "\nSTDERR (tail):\n\n[very long command output was trimmed"));
  EXPECT_EQ(answer("head -c 2000 /dev/zero | tr '\\0' x", true),
            "[exit 0]\nSTDOUT:\n" + std::string(2000, 'x') + "\nSTDERR:\n");
}

TEST(FormatCommandResultTest, CutsByCharacters) {
  std::string out;
  // Each character takes two bytes, so keeping 5000 of the 5001 gives 10000 bytes. A cut by bytes
  // would keep half as many.
  for (int i = 0; i < 5001; ++i) out += "\xC3\xA9";
  const std::string text = format_command_result(0, out, "", false);
  EXPECT_EQ(text.size(),
            std::string("[exit 0]\nSTDOUT:\n").size() + 10000 + std::string("\nSTDERR:\n").size());
  EXPECT_EQ(last_chars("ab\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(last_chars("ab", 5), "ab");
}

TEST(FormatCommandResultTest, BackupNotes) {
  ShellRunOutcome outcome;
  outcome.exit_code = 0;
  EXPECT_THAT(shell_command_answer(outcome, 120s, false, {"a.txt", "b.txt"}, true),
              EndsWith("\n[backup of a.txt, b.txt kept beside each as .bak for rollback; leave "
                       "them]"));
  EXPECT_THAT(shell_command_answer(outcome, 120s, false, {"a.txt"}, false),
              EndsWith("\n[backup of a.txt kept by the harness; nothing to clean up]"));
}

TEST(RunningGroupsTest, KillsRegisteredGroupsAndSkipsOurOwn) {
  SpawnSpec spec;
  spec.program = "sleep";
  spec.args = {"100"};
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value());
  // As a group number 0 means the caller's own group, and negating 1 for kill would address every
  // process, so such values must not take effect when registered.
  register_running_group(0);
  register_running_group(1);
  register_running_group(-5);
  register_running_group(child->pid());
  register_running_group(424242);
  // Taken out again before the kill, so a group that has ended is not signalled under a number the
  // system may have reused.
  unregister_running_group(424242);
  // Of the five numbers registered, the child's group is the one that counts.
  EXPECT_EQ(kill_running_command_groups(), 1);
  EXPECT_EQ(child->wait()->code_or_minus_signal(), -9);
  // The first kill emptied the register, so a second one finds nothing to do.
  EXPECT_EQ(kill_running_command_groups(), 0);
}

}  // namespace
}  // namespace kavrik
