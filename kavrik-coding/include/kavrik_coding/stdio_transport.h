#pragma once
// How a JsonRpcConnection is served over a pair of file descriptors
// (standard input and output for `kavrik acp`): a single-threaded
// base::RunLoop driven by poll over the input, a signalfd for the stop
// signals and an eventfd that wakes the loop when another thread posts to
// it. Lines are split at LF (a CR before it is dropped); a line longer than
// the cap is dropped, answered -32600 with id null, and reading goes on.
//
// The stop signals (SIGTERM, SIGHUP, SIGINT) are taken through a signalfd,
// so they must be blocked in every thread: block_stop_signals runs on the
// main thread before any other thread exists, and later threads inherit
// the mask (child processes get an empty one).
//
// Threading: serve_lines runs on the thread that owns the loop and returns
// when the input ends, a read fails or a stop signal arrives. Other threads
// reach the loop only through RunLoop::post.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <base/result.h>
#include <base/run_loop.h>
#include <base/thread_annotations.h>

#include "kavrik_coding/json_rpc.h"
#include "kavrik_conversation/process/child_process.h"

namespace kavrik::coding {

// Cuts a byte stream into lines.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{256} << 20;

  explicit LineReader(std::size_t max_line = kMaxLine) : max_line_(max_line) {}

  // Calls `line` for each complete line (without its LF and a CR before
  // it), and `too_long` once for each line that grew past the cap; the rest
  // of that line, up to its LF, is skipped.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
            const std::function<void()>& too_long);
  // The input ended: the last line, when it had no LF.
  void finish(const std::function<void(std::string_view)>& line);

 private:
  std::string pending_;
  std::size_t max_line_;
  bool skipping_ = false;
};

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread; false when the
// mask cannot be set.
bool block_stop_signals();

// A signalfd for SIGTERM, SIGHUP and SIGINT (which must be blocked).
base::Result<UniqueFd> open_stop_signal_fd();

// Writes the lines to `fd`, whole (short writes and EINTR go on; a full
// non-blocking pipe is waited for).
JsonRpcConnection::LineWriter fd_line_writer(int fd);

struct ServeEnd {
  enum class Kind { input_ended, failed, signalled };
  Kind kind = Kind::input_ended;
  // The signal for `signalled`.
  int signal_number = 0;
  // What failed for `failed`.
  std::string error;
};

// Wakes a loop that sleeps in poll: an eventfd that the loop's wake hook
// writes to whenever a task is posted. Attach it once, before other threads
// post to the loop; it stays attached while the loop lives.
class LoopWake {
 public:
  static base::Result<std::shared_ptr<LoopWake>> attach(base::RunLoop& loop);
  explicit LoopWake(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Reads the wake-ups that came in.
  void drain() const;

 private:
  UniqueFd fd_;
};

// Posts tasks to a loop from any thread until the loop is let go: after
// detach() (on the loop's thread, before the loop ends) posts are dropped,
// so that a turn thread that finishes late never touches a gone loop.
class LoopPoster {
 public:
  explicit LoopPoster(base::RunLoop& loop) : loop_(&loop) {}
  void post(std::function<void()> task);
  void detach();

 private:
  std::mutex mutex_;
  // Guarded by mutex_; null once detached.
  base::RunLoop* loop_ GUARDED_BY(mutex_);
};

// Runs the loop's tasks and timers until `done` holds (asked after each
// round of them), sleeping in poll on the loop's wake-ups in between.
void run_loop_until(base::RunLoop& loop, const LoopWake& wake, const std::function<bool()>& done);

struct ServeLinesOptions {
  // The loop's wake-up (LoopWake::attach); null: serve_lines attaches one.
  std::shared_ptr<LoopWake> wake;
  int in_fd = 0;
  // A signalfd (open_stop_signal_fd); -1: no signals are watched.
  int signal_fd = -1;
  std::size_t max_line = LineReader::kMaxLine;
};

// Feeds the lines of `in_fd` to the connection and runs the loop's tasks
// and timers between them, until the input ends (the last line without a
// LF still counts), reading fails or a signal arrives. The connection is
// not closed here.
ServeEnd serve_lines(base::RunLoop& loop, JsonRpcConnection& connection,
                     const ServeLinesOptions& options);

}  // namespace kavrik::coding
