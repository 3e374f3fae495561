#include "kavrik_cli/interrupts.h"

#include <kavrik_conversation/process/running_groups.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace kavrik::cli {
namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// One write of the whole notice; a short write (a full pipe) goes on with
// the rest.
void write_interrupt_notice() {
  std::string_view rest = kInterruptNotice;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool block_interrupt_signal() {
  const sigset_t set = interrupt_set();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void unblock_interrupt_signal() {
  const sigset_t set = interrupt_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void run_ctrl_c_watcher(const CancelFlag& stop) {
  const sigset_t set = interrupt_set();
  int signal_number = 0;
  if (::sigwait(&set, &signal_number) != 0) return;
  if (stop) stop->store(true, std::memory_order_release);
  write_interrupt_notice();
  // A failed second wait ends the process just the same.
  (void)::sigwait(&set, &signal_number);
  // Nothing kavrik started may outlive it: shell commands run in process
  // groups of their own, which no longer get the terminal's signal.
  (void)kill_running_command_groups();
  // The output streams only: flushing every stream takes standard input's
  // lock too, which a read at the chat's prompt holds until a line comes.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kInterruptExitStatus);
}

void spawn_interrupt_watcher(CancelFlag stop) {
  try {
    std::thread([stop = std::move(stop)] { run_ctrl_c_watcher(stop); }).detach();
  } catch (const std::system_error&) {
    // No watcher: Ctrl-C stays blocked, so give it back its default effect.
    unblock_interrupt_signal();
  }
}

}  // namespace kavrik::cli
