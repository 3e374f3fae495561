/*
 * Starts real child processes through the hooks and checks their exit codes, log files and
 * environment, and that no process is left behind. spawn_child_process returns a handle or an
 * error text; the handle is polled with try_wait, and kill or the handle's destruction ends the
 * whole process group. Running children are also kept in a process-wide list, which
 * kill_running_command_groups empties at the end of a run. Tests here share that list, so a child
 * left in it would change the counts others check.
 */
#include "kavrik_conversation/process/child_hooks.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "kavrik_conversation/process/running_groups.h"
#include "support/process_probe.h"

namespace kavrik {
namespace {

class ChildHooksTest : public ::testing::Test {
 protected:
  // The shell is given by absolute path because the child gets only the environment passed here,
  // which is empty by default.
  ChildLaunch shell(const std::string& script, std::map<std::string, std::string> env = {}) {
    return ChildLaunch{{"/bin/sh", "-c", script}, std::move(env), dir_, dir_ / "agent.log"};
  }

  std::string log_text() {
    std::ifstream in(dir_ / "agent.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // try_wait until the child has ended.
  static int wait_for(SubagentChild& child) {
    // There is no time limit, so call this only for a child that ends by itself or has been
    // killed.
    while (true) {
      if (auto code = child.try_wait()) return *code;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Must stay declared before dir_, which is initialised from it.
  base::testing::TempDir folder_{"kavrik-child-hooks"};
  const std::filesystem::path dir_ = folder_.path();
};

// The command is checked before the log is opened, so a refused launch leaves no empty file
// behind.
TEST_F(ChildHooksTest, EmptyCommandFailsWithoutALogFile) {
  auto child = spawn_child_process(ChildLaunch{{}, {}, dir_, dir_ / "agent.log"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "empty command");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agent.log"));
}

TEST_F(ChildHooksTest, LogFileThatCannotBeMadeIsNamed) {
  ChildLaunch launch = shell("true");
  launch.log_path = dir_ / "missing" / "agent.log";
  auto child = spawn_child_process(launch);
  ASSERT_FALSE(child.has_value());
  // The text names only the last part of the path, not the folder.
  EXPECT_EQ(child.error(), "agent.log: No such file or directory");
}

TEST_F(ChildHooksTest, ExitCodeIsKeptAndBothStreamsGoToTheEmptiedLog) {
  std::ofstream(dir_ / "agent.log") << "old text of an earlier run";
  auto child = spawn_child_process(shell("echo out; echo err >&2; pwd; exit 3"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(wait_for(*child), 3);
  // The code is remembered once the child is collected: asking again, or killing it afterwards,
  // still gives 3 and not -9.
  EXPECT_EQ(child->try_wait(), 3);
  child->kill();
  EXPECT_EQ(child->try_wait(), 3);
  EXPECT_EQ(log_text(), "out\nerr\n" + dir_.string() + "\n");
}

TEST_F(ChildHooksTest, KilledChildReportsMinusNineAndItsGroupIsGone) {
  // The shell and the sleep in the background are separate processes, so killing only the child's
  // pid would leave a sleep running.
  auto child = spawn_child_process(shell("sleep 600 & sleep 600"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->try_wait(), std::nullopt);
  child->kill();
  // Asked once and without polling, so kill must have waited for the child's end before it
  // returned.
  EXPECT_EQ(child->try_wait(), -9);
  EXPECT_TRUE(testing::group_is_gone(child->id()));
}

TEST_F(ChildHooksTest, TheEndOfARunKillsARunningChildWithItsGroup) {
  auto child = spawn_child_process(shell("sleep 600 & sleep 600"));
  ASSERT_TRUE(child.has_value());
  // Counts groups, not processes: a shell with its sleeps is 1.
  EXPECT_EQ(kill_running_command_groups(), 1);
  EXPECT_EQ(wait_for(*child), -9);
  EXPECT_TRUE(testing::group_is_gone(child->id()));
  // Reaped children leave the list of running groups.
  auto quick = spawn_child_process(shell("exit 0"));
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(wait_for(*quick), 0);
  EXPECT_EQ(kill_running_command_groups(), 0);
}

TEST_F(ChildHooksTest, DroppingARunningChildKillsIt) {
  // Kept outside the block because the handle is gone when the group is checked.
  pid_t group = 0;
  {
    auto child = spawn_child_process(shell("sleep 600 & sleep 600"));
    ASSERT_TRUE(child.has_value());
    group = child->id();
  }
  EXPECT_TRUE(testing::group_is_gone(group));
  EXPECT_EQ(kill_running_command_groups(), 0);
}

TEST_F(ChildHooksTest, EnvironmentIsExactlyTheGivenOne) {
  // Makes the test meaningful: with PATH set in this process, an inherited environment would show
  // up as extra lines in the log.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  auto child = spawn_child_process(
      ChildLaunch{{"/usr/bin/env"}, {{"ONLY", "this"}}, dir_, dir_ / "agent.log"});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(wait_for(*child), 0);
  EXPECT_EQ(log_text(), "ONLY=this\n");
}

TEST_F(ChildHooksTest, MissingProgramGivesTheSystemText) {
  auto child =
      spawn_child_process(ChildLaunch{{"/nonexistent/kavrik"}, {}, dir_, dir_ / "agent.log"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory");
}

void kill_command_groups_at_exit() { (void)kill_running_command_groups(); }

// The Ctrl-C watcher thread may end the running groups while the process
// runs its exit handlers, after every static object has been destroyed.
TEST(RunningGroupsTest, TheListCanBeUsedWhileTheProcessExits) {
  // A fresh process, in which the list is made after the handler is
  // registered: the handler then runs after the list's end, if it has one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(kill_command_groups_at_exit);
        register_running_group(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ChildHookClockTest, ClockAndSleep) {
  const double before = wall_clock_seconds();
  // 1.6e9 seconds after the Unix epoch is September 2020, so a clock that counts from the start of
  // the machine would fail here.
  EXPECT_GT(before, 1.6e9);
  // Negative and NaN durations must simply return, without an exception or an endless sleep.
  sleep_seconds(-1);
  sleep_seconds(std::nan(""));
  sleep_seconds(0.001);
  EXPECT_GE(wall_clock_seconds(), before);
  const double steady = steady_clock_seconds();
  EXPECT_GE(steady_clock_seconds(), steady);
  ignore_event(base::Json{{"any", 1}});
}

}  // namespace
}  // namespace kavrik
