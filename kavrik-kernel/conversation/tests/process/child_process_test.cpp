/*
 * Runs real programs, mostly small shell scripts, to check the child process handle, the function
 * that drives a child to its end, and the bounded output buffer. A SpawnSpec goes into
 * ChildProcess::spawn; run_child then feeds input, collects both outputs and applies time-out,
 * stop flag and output grace. Unless told otherwise a child leads its own process group, and
 * killing or dropping the handle ends that whole group. Many tests therefore finish by checking
 * that the group is gone.
 */
#include "kavrik_conversation/process/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_conversation/process/child_run.h"
#include "support/answer_wait.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

SpawnSpec shell(std::string command) {
  SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(command)};
  return spec;
}

// Spawns, runs to the end and checks that nothing of the group survives. A script that is meant to
// leave a background process running cannot use this helper and has to call run_child itself.
ChildRunResult run(SpawnSpec spec, ChildRunOptions options = {}) {
  auto child = ChildProcess::spawn(spec);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  ChildRunResult result = run_child(*child, options);
  EXPECT_TRUE(testing::group_is_gone(child->pid()));
  return result;
}

TEST(ChildProcessTest, RunsAProgramWithItsArgumentsAndCollectsItsOutput) {
  SpawnSpec spec;
  spec.program = "printf";
  // The space in "a b" shows that arguments reach the program one by one, with no shell in between
  // to split them.
  spec.args = {"%s|%s", "a b", "c"};
  const ChildRunResult result = run(spec);
  EXPECT_EQ(result.status, (ExitStatus{0, 0}));
  EXPECT_EQ(result.out.tail(), "a b|c");
  EXPECT_EQ(result.err.tail(), "");
  EXPECT_FALSE(result.timed_out || result.stopped || result.kept_open);
}

TEST(ChildProcessTest, ReportsExitCodesAndSignals) {
  EXPECT_EQ(run(shell("exit 3")).status->code_or_minus_signal(), 3);
  // $$ is the shell's own pid, so the shell dies by signal 9, which is reported as -9 to keep it
  // apart from exit codes.
  EXPECT_EQ(run(shell("echo oops >&2; kill -9 $$")).status->code_or_minus_signal(), -9);
  EXPECT_EQ(run(shell("echo oops >&2; exit 1")).err.tail(), "oops\n");
}

TEST(ChildProcessTest, AMissingProgramIsTheSystemsError) {
  SpawnSpec spec;
  spec.program = "/nonexistent/kavrik-no-such-program";
  auto child = ChildProcess::spawn(spec);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
  spec.program = "";
  EXPECT_FALSE(ChildProcess::spawn(spec).has_value());
}

TEST(ChildProcessTest, EnvironmentEditsApplyOverTheBase) {
  // ${KAVRIK_API_KEY-unset} prints "unset" only if the variable does not exist; one that was
  // merely emptied would print nothing.
  SpawnSpec spec = shell("printf '%s|%s|%s' \"$KEEP\" \"${KAVRIK_API_KEY-unset}\" \"$ADDED\"");
  spec.base_env = std::map<std::string, std::string>{{"KEEP", "k"}, {"KAVRIK_API_KEY", "secret"}};
  // Removing a name that the base does not have is no error.
  spec.env_remove = {"KAVRIK_API_KEY", "KAVRIK_CLOUD_API_KEY"};
  // Given twice, a name keeps its last value, so "two" is printed.
  spec.env_set = {{"ADDED", "one"}, {"ADDED", "two"}};
  EXPECT_EQ(run(spec).out.tail(), "k|unset|two");

  // Removals are applied before additions, so a name in both lists ends up set.
  spec.env_set = {{"KAVRIK_API_KEY", "set-after-removal"}};
  EXPECT_THAT(run(spec).out.tail(), HasSubstr("set-after-removal"));
}

TEST(ChildProcessTest, OwnEnvironmentIsTheDefaultBase) {
  const std::map<std::string, std::string> env = child_environment(SpawnSpec{});
  ASSERT_TRUE(env.contains("PATH"));
  EXPECT_EQ(env.at("PATH"), std::string(::getenv("PATH")));
}

TEST(ChildProcessTest, RunsInTheWorkingFolderWithNullInput) {
  testing::TempFolder folder;
  // cat would wait forever on an inherited terminal. With null input it meets the end of file at
  // once, and "end" is printed.
  SpawnSpec spec = shell("pwd; cat; echo end");
  spec.workdir = folder.path().string();
  EXPECT_EQ(run(spec).out.tail(), folder.path().string() + "\nend\n");

  // A working folder that does not exist is a failure of the spawn itself, not an exit code of the
  // child.
  spec.workdir = (folder / "missing").string();
  EXPECT_FALSE(ChildProcess::spawn(spec).has_value());
}

TEST(ChildProcessTest, FeedsInputAndSurvivesAChildThatNeverReadsIt) {
  SpawnSpec spec = shell("cat");
  spec.stdin_mode = StdinMode::Pipe;
  ChildRunOptions options;
  // cat ends only at the end of its input, so the run also has to close the pipe after the last
  // byte.
  options.input = "hello\nworld";
  EXPECT_EQ(run(spec, options).out.tail(), "hello\nworld");

  // Megabytes of input for a child that exits without reading: no block, no
  // SIGPIPE for us.
  spec = shell("exit 0");
  spec.stdin_mode = StdinMode::Pipe;
  // Far more than a pipe holds, so the write cannot complete before the child is gone.
  options.input.assign(8 * 1024 * 1024, 'x');
  EXPECT_EQ(run(spec, options).status, (ExitStatus{0, 0}));
}

TEST(ChildProcessTest, LeadsItsOwnProcessGroupUnlessToldOtherwise) {
  auto child = ChildProcess::spawn(shell("sleep 100"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_EQ(child->process_group(), child->pid());
  EXPECT_EQ(child->kill_and_wait()->code_or_minus_signal(), -9);

  SpawnSpec spec = shell("sleep 100");
  // The child stays in the test's own group. process_group() then gives 0, which marks that there
  // is no group of its own to signal.
  spec.new_process_group = false;
  child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), ::getpgrp());
  EXPECT_EQ(child->process_group(), 0);
  EXPECT_EQ(child->kill_and_wait()->code_or_minus_signal(), -9);
}

TEST(ChildProcessTest, WaitWithADeadlineReturnsWhenTheChildEnds) {
  auto child = ChildProcess::spawn(shell("exit 5"));
  ASSERT_TRUE(child.has_value());
  const auto status = child->wait_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 5);

  child = ChildProcess::spawn(shell("sleep 100"));
  ASSERT_TRUE(child.has_value());
  // A deadline that has already come gives no status, and the child keeps running.
  EXPECT_FALSE(child->wait_until(std::chrono::steady_clock::now()).has_value());
  // Two layers: the outer value says that the question could be answered, the empty inner one that
  // the child has not ended.
  EXPECT_TRUE(child->try_wait().has_value());
  EXPECT_FALSE(child->try_wait()->has_value());
}

TEST(ChildProcessTest, DroppingAHandleKillsTheGroupAndReapsTheChild) {
  pid_t group = 0;
  {
    auto child = ChildProcess::spawn(shell("sleep 100 & sleep 100"));
    ASSERT_TRUE(child.has_value());
    group = child->pid();
  }
  EXPECT_TRUE(testing::group_is_gone(group));
  // Collected: the pid no longer names a zombie of ours.
  EXPECT_NE(::kill(group, 0), 0);
}

TEST(ChildProcessTest, ATimeOutKillsTheWholeGroup) {
  testing::TempFolder folder;
  const std::filesystem::path ready = folder / "ready";
  // The file is touched only after the echo and after the first sleep has been started, so once it
  // exists there is output to keep and a background process to kill.
  auto child = ChildProcess::spawn(
      shell("echo started; sleep 100 & touch '" + ready.string() + "'; sleep 100"));
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // The time-out counts from the run: it starts once the output is written,
  // so that a slow start of the shell cannot cut it.
  const auto deadline = std::chrono::steady_clock::now() + testing::kAnswerWait;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  ChildRunOptions options;
  options.timeout = 200ms;
  const ChildRunResult result = run_child(*child, options);
  EXPECT_TRUE(testing::group_is_gone(child->pid()));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status->code_or_minus_signal(), -9);
  // Output written before the kill is kept in the result.
  EXPECT_EQ(result.out.tail(), "started\n");
}

TEST(ChildProcessTest, AStopFlagEndsTheRun) {
  // The flag is set before the run starts, so the run must notice it without waiting for any
  // output or for the child's end.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  ChildRunOptions options;
  options.stop = flag;
  const ChildRunResult result = run(shell("sleep 100"), options);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status->code_or_minus_signal(), -9);
}

// The shell exits at once, but the sleep has inherited its output, so the pipe does not reach its
// end. After 200 ms the run gives up reading, still reports the shell's own status 0, and the
// group check in run() shows that the sleep was ended too.
TEST(ChildProcessTest, OutputHeldOpenByABackgroundProcessIsAbandonedAfterTheGrace) {
  ChildRunOptions options;
  options.output_grace = 200ms;
  const ChildRunResult result = run(shell("echo hi; sleep 100 &"), options);
  EXPECT_TRUE(result.kept_open);
  EXPECT_EQ(result.status, (ExitStatus{0, 0}));
  EXPECT_EQ(result.out.tail(), "hi\n");
}

TEST(ChildProcessTest, ABackgroundProcessWithRedirectedOutputDoesNotHoldTheRun) {
  ChildRunOptions options;
  // Shorter than the sleep: if the background process did hold the output, the grace would run out
  // and kept_open would be true.
  options.output_grace = 60s;
  auto child = ChildProcess::spawn(shell("sleep 100 >/dev/null 2>&1 & echo ok"));
  ASSERT_TRUE(child.has_value());
  const ChildRunResult result = run_child(*child, options);
  EXPECT_FALSE(result.kept_open);
  EXPECT_EQ(result.out.tail(), "ok\n");
  // The background process was meant to keep running; this test ends it.
  child->signal_group(SIGKILL);
  EXPECT_TRUE(testing::group_is_gone(child->pid()));
}

TEST(ChildProcessTest, EndlessOutputCostsBoundedMemory) {
  ChildRunOptions options;
  options.head_bytes = 100;
  options.tail_bytes = 1000;
  // The zeros are followed by "\n" (1 byte) and "last\n" (5 bytes), which makes the 6 extra bytes
  // in the total. All are counted, though only 100 and 1000 are kept.
  const ChildRunResult result = run(shell("head -c 20000000 /dev/zero; echo; echo last"), options);
  EXPECT_EQ(result.out.total_bytes(), 20000000u + 6u);
  EXPECT_EQ(result.out.head().size(), 100u);
  EXPECT_EQ(result.out.tail().size(), 1000u);
  EXPECT_TRUE(result.out.tail().ends_with("\nlast\n"));
  EXPECT_FALSE(result.out.complete());
}

TEST(OutputCaptureTest, KeepsHeadAndTailAndCutsTheTailAtACharacter) {
  // Four bytes of head and six of tail. The steps below push the two-byte é through the tail
  // window until its first byte falls out.
  OutputCapture capture(4, 6);
  capture.append("ab");
  EXPECT_TRUE(capture.complete());
  EXPECT_EQ(capture.tail(), "ab");
  capture.append("cd\xC3\xA9");  // "cdé": é is two bytes
  EXPECT_EQ(capture.tail(), "abcd\xC3\xA9");
  capture.append("fg");
  // Eight bytes have come in and the tail holds the last six, so the tail alone is no longer the
  // whole output, even though head and tail together still cover it.
  EXPECT_FALSE(capture.complete());
  EXPECT_EQ(capture.head(), "abcd");
  // The literal is split because a hex escape takes all hex digits that follow: the "f" would
  // otherwise become part of "\xA9".
  EXPECT_EQ(capture.tail(),
            "cd\xC3\xA9"
            "fg");
  capture.append("h");
  EXPECT_EQ(capture.tail(),
            "d\xC3\xA9"
            "fgh");
  capture.append("i");
  EXPECT_EQ(capture.tail(),
            "\xC3\xA9"
            "fghi");
  capture.append("j");
  // The last six bytes are 0xA9 and "fghij". The tail drops the broken character and is five bytes
  // long, below its limit.
  EXPECT_EQ(capture.tail(), "fghij");  // a lone 0xA9 would lead the window
  EXPECT_THAT(capture.tail(), Not(HasSubstr("\xA9")));
}

// Each child's own exit code reaches its own waiter, with fifty children
// started and collected at once from several threads.
TEST(ChildProcessTest, FiftyChildrenAtOnceEachReportTheirOwnCode) {
  constexpr int kThreads = 5;
  constexpr int kPerThread = 10;
  // Sized before the threads start. Each thread writes only its own entry, so no lock is needed.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      std::vector<ChildProcess> children;
      for (int i = 0; i < kPerThread; ++i) {
        // The codes are t * 10 + i, from 0 to 49, so no two children share one; thread 2 expects
        // 20 to 29.
        auto child = ChildProcess::spawn(shell("exit " + std::to_string(t * kPerThread + i)));
        if (child) children.push_back(std::move(*child));
      }
      for (ChildProcess& child : children) {
        const std::optional<ExitStatus> status = child.wait();
        // -1000 can be neither an exit code nor a negated signal, so a failed wait shows up in the
        // comparison.
        seen[t].push_back(status ? status->code_or_minus_signal() : -1000);
        // A second kill of a collected child must reach nobody.
        child.kill_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected;
    for (int i = 0; i < kPerThread; ++i) expected.push_back(t * kPerThread + i);
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

TEST(ChildProcessTest, ReleasedChildKeepsRunning) {
  auto child = ChildProcess::spawn(shell("sleep 100"));
  ASSERT_TRUE(child.has_value());
  // Read before the release, which consumes the handle.
  const pid_t pid = child->pid();
  std::move(*child).release_to_background();
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  // The shell may already have forked sleep: end the whole group, not only
  // the shell, or sleep outlives the test.
  ::kill(-pid, SIGKILL);
  EXPECT_TRUE(testing::group_is_gone(pid));
}

}  // namespace
}  // namespace kavrik
