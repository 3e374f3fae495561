#pragma once
// Running a started child to its end: feeding its standard input, draining
// both output pipes at once, a time limit, a stop flag, and the grace rule
// for output held open after the child exited (a background process that
// inherited the pipes): the child's group is killed and the pipes are
// abandoned, so a caller is never held longer than the grace.
//
// Output is kept in bounded buffers (the first bytes and the last bytes of
// each stream), never whole, so a child that writes without end costs a
// fixed amount of memory. Input is written without blocking in the same
// poll loop that reads, so a child that never reads its input cannot stall
// the runner.
//
// Threading: run_child blocks the calling thread; the stop flag may be set
// from any thread and is read at least every 20 ms.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavrik_conversation/process/child_process.h"

namespace kavrik {

// The first `head_limit` bytes and the last `tail_limit` bytes of a stream.
// A plain value.
class OutputCapture {
 public:
  OutputCapture(std::size_t head_limit, std::size_t tail_limit);

  void append(std::string_view bytes);

  std::uint64_t total_bytes() const { return total_; }
  // True when every byte is still held (nothing was dropped in between).
  bool complete() const { return total_ <= tail_limit_ || total_ <= head_limit_; }
  // The first bytes (up to the head limit).
  const std::string& head() const { return head_; }
  // The whole stream when complete(); otherwise the last bytes, starting at
  // a UTF-8 character boundary where one is near.
  std::string tail() const;

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  // Holds between tail_limit_ and 2 * tail_limit_ bytes once full, so that
  // trimming its front is amortised.
  std::string tail_;
  std::uint64_t total_ = 0;
};

struct ChildRunOptions {
  // Written to the child's input pipe (when it has one), which is then
  // closed. A child that exits without reading is no error.
  std::string input;
  // Counted from the call; none waits for as long as the child runs.
  std::optional<std::chrono::milliseconds> timeout;
  // May be null. A set flag kills the group as a time-out does.
  std::shared_ptr<const std::atomic<bool>> stop;
  // How long output may stay open after the child exited (never beyond the
  // time limit), and again after its group was killed.
  std::chrono::milliseconds output_grace{2000};
  std::size_t head_bytes = 64 * 1024;
  std::size_t tail_bytes = 64 * 1024;
};

struct ChildRunResult {
  // None when the child could not be asked about.
  std::optional<ExitStatus> status;
  bool timed_out = false;
  bool stopped = false;
  // The child exited but something kept its output open past the grace.
  bool kept_open = false;
  OutputCapture out{0, 0};
  OutputCapture err{0, 0};
};

// Runs the child to its end as described above. On a time-out or stop the
// child's group (or the child) is killed with SIGKILL and collected. On
// return the child is always collected and its pipes closed.
ChildRunResult run_child(ChildProcess& child, const ChildRunOptions& options);

}  // namespace kavrik
