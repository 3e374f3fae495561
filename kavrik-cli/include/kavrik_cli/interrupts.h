#pragma once
// Ctrl-C during `run` and `chat`: the first press asks the turn to stop
// after its current step (the turn loop then saves the session and the
// checkpoint); the second kills the process groups of the shell commands
// still running and ends the process at once with status 130.
//
// The interrupt signal is taken by a watcher thread with sigwait, so it must
// be blocked in every thread: block_interrupt_signal runs on the main thread
// before any other thread exists, and the threads started later inherit the
// mask.
//
// Threading: the watcher shares only the stop flag with the rest of the
// program; it is detached and ends with the process.
#include <string_view>

#include <kavrik_conversation/chat/model_backend.h>

namespace kavrik::cli {

// The notice of the first press, written to standard error as one write.
inline constexpr std::string_view kInterruptNotice =
    "\n[stop] Ctrl-C: ending after the current step and saving the session (press again to quit "
    "now)\n";

// The exit status of the second press.
inline constexpr int kInterruptExitStatus = 130;

// Blocks SIGINT in the calling thread; false when the mask cannot be set.
bool block_interrupt_signal();

// Unblocks SIGINT in the calling thread, so that it ends the process the
// default way again (for the subcommands that run no watcher).
void unblock_interrupt_signal();

// Starts the detached watcher thread for `stop` and returns at once. SIGINT
// must already be blocked (block_interrupt_signal); when the thread cannot
// be started the command runs without a watcher.
void spawn_interrupt_watcher(CancelFlag stop);

// The watcher's body: waits for SIGINT, sets `stop` (release) and writes
// kInterruptNotice; on the next SIGINT kills the running command groups,
// flushes standard output and error and calls _exit(130). Returns only when
// the first wait fails.
void run_ctrl_c_watcher(const CancelFlag& stop);

}  // namespace kavrik::cli
