/*
 * Tests the two-press handling of SIGINT in a real child process, because the second press ends
 * the process that receives it. The child sets up the watcher and a running shell command, then
 * reports each stage as a line on one pipe while its standard error goes to another. The parent
 * sends a signal only after the line or notice that proves the previous stage is done, so no step
 * rests on a delay.
 */
#include "kavrik_cli/interrupts.h"

#include <gtest/gtest.h>

#include <kavrik_conversation/process/running_groups.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/process_probe.h"

namespace kavrik::cli {
namespace {

// Ends the child with status 90 on a failed write, which the parent's check of the exit status
// tells apart from the expected one.
void write_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written <= 0) ::_exit(90);
    done += static_cast<std::size_t>(written);
  }
}

// Reads from fd until the text holds `wanted`, or the pipe ends.
bool read_until(int fd, std::string& text, const std::string& wanted) {
  // Text left from earlier reads is searched first, so nothing is read when it already holds the
  // wanted words.
  while (text.find(wanted) == std::string::npos) {
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The child side: the watcher as a command runs it, a shell command
// registered as running, and a loop that stands for a turn noticing the
// stop flag.
[[noreturn]] void watched_child(int out_fd, int err_fd) {
  ::dup2(err_fd, STDERR_FILENO);
  if (!block_interrupt_signal()) ::_exit(91);
  // Both sides of the fork call setpgid, so the group exists before it is registered, whichever
  // process runs first.
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::setpgid(0, 0);
    ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(sleeper, sleeper);
  register_running_group(sleeper);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spawn_interrupt_watcher(stop);
  write_text(out_fd, "ready " + std::to_string(sleeper) + "\n");
  while (!stop->load(std::memory_order_acquire)) ::usleep(1000);
  write_text(out_fd, "stopping\n");
  for (;;) ::pause();
}

TEST(InterruptsTest, FirstPressStopsSecondKillsCommandsAndExits130) {
  ASSERT_EQ(kInterruptNotice.size(), 95u);
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    ::close(err[0]);
    watched_child(out[1], err[1]);
  }
  ::close(out[1]);
  ::close(err[1]);

  std::string printed;
  ASSERT_TRUE(read_until(out[0], printed, "\n")) << printed;
  // From "ready 4242\n" the text after the first 6 characters is "4242\n", and stoi stops at the
  // newline.
  const pid_t sleeper = std::stoi(printed.substr(std::string("ready ").size()));
  ASSERT_GT(kavrik::testing::live_members_of_group(sleeper), 0);

  ::kill(child, SIGINT);
  ASSERT_TRUE(read_until(out[0], printed, "stopping\n")) << printed;
  std::string notice;
  ASSERT_TRUE(read_until(err[0], notice, "(press again to quit now)\n"));
  EXPECT_EQ(notice, kInterruptNotice);
  EXPECT_GT(kavrik::testing::live_members_of_group(sleeper), 0);

  ::kill(child, SIGINT);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw)) << raw;
  EXPECT_EQ(WEXITSTATUS(raw), kInterruptExitStatus);
  // The notice was written once only.
  std::string rest;
  // Reads on to the end of the pipe, which comes only when the sleeper, which inherited the write
  // end, is gone too.
  read_until(err[0], rest, "never");
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(kavrik::testing::group_is_gone(sleeper));
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
}  // namespace kavrik::cli
