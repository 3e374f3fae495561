/*
 * Sees one already started child through to its end: a poll loop feeds its input, gathers both
 * outputs and watches for its exit. run() first waits for the exit, a stop request or the time
 * limit, then closes the input and collects what the output pipes still hold. Each pipe that ends
 * is closed, and the open pipes are the state that tells the loops whether there is more to wait
 * for. Output goes through OutputCapture, which counts all bytes but keeps only the beginning and
 * the end.
 */
#include "kavrik_conversation/process/child_run.h"
#include "kavrik_conversation/text/utf8_walk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kavrik {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stop request is a plain flag that cannot wake a poll, so when a flag is given no wait lasts
// longer than this before it is looked at again.
constexpr milliseconds kStopPoll{20};
// Without an exit descriptor the child's end can only be found by asking, so the waits between two
// questions are kept shorter still.
constexpr milliseconds kNoPidfdPoll{5};
constexpr std::size_t kReadChunk = 64 * 1024;

void set_nonblocking(const UniqueFd& fd) {
  if (fd.valid()) {
    // The present flags are read first so that adding O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  }
}

// One child's run: the poll loop over its pipes and its exit descriptor.
class Runner {
 public:
  // The child, the options and the input bytes are borrowed, so they must outlive run(). The time
  // limit counts from here, not from the moment the child was started.
  Runner(ChildProcess& child, const ChildRunOptions& options)
      : child_(child), options_(options), start_(Clock::now()) {
    result_.out = OutputCapture(options.head_bytes, options.tail_bytes);
    result_.err = OutputCapture(options.head_bytes, options.tail_bytes);
    if (options.timeout) {
      limit_ = start_ + *options.timeout;
    }
    input_ = options.input;
    // With nothing to send, the pipe is closed at once, so that a child reading its input sees the
    // end instead of waiting.
    if (input_.empty()) {
      child_.stdin_pipe().reset();
    }
    // The read and write loops go on until EAGAIN; on a blocking pipe they would hang there, and
    // neither the limit nor a stop would be noticed.
    set_nonblocking(child_.stdin_pipe());
    set_nonblocking(child_.stdout_pipe());
    set_nonblocking(child_.stderr_pipe());
  }

  ChildRunResult run() {
    wait_for_exit();
    // Input not yet written is dropped here. The later polls then no longer wake up for a writable
    // input pipe.
    child_.stdin_pipe().reset();
    if (result_.timed_out || result_.stopped) {
      // The child was killed, so only what it had already written is of interest, and the wait for
      // it is bounded by the grace time.
      drain_until(Clock::now() + options_.output_grace);
    } else {
      collect_after_exit();
    }
    child_.stdout_pipe().reset();
    child_.stderr_pipe().reset();
    return std::move(result_);
  }

 private:
  bool stop_requested() const {
    return options_.stop && options_.stop->load(std::memory_order_relaxed);
  }
  bool outputs_open() { return child_.stdout_pipe().valid() || child_.stderr_pipe().valid(); }

  void wait_for_exit() {
    while (true) {
      // Stop is tested before the limit, so when both are due in the same pass the run counts as
      // stopped, not as timed out.
      if (stop_requested()) {
        result_.stopped = true;
        result_.status = child_.kill_and_wait();
        return;
      }
      if (limit_ && Clock::now() >= *limit_) {
        result_.timed_out = true;
        result_.status = child_.kill_and_wait();
        return;
      }
      if (pump(limit_.value_or(Clock::time_point::max()), true)) {
        auto state = child_.try_wait();
        // No state at all ends the wait and leaves the status as it was initialised. A state that
        // holds no status means the child still runs, and the loop polls again.
        if (!state) {
          return;
        }
        if (*state) {
          result_.status = *state;
          return;
        }
      }
    }
  }

  // The child has exited; its output may still be on its way, or held open
  // by something it left behind.
  void collect_after_exit() {
    // The grace time never extends the run's limit: with a limit of 10 s, an exit at 9.5 s and a
    // grace of 2 s, this wait ends at 10 s.
    Clock::time_point deadline = Clock::now() + options_.output_grace;
    if (limit_) {
      deadline = std::min(deadline, *limit_);
    }
    while (outputs_open() && Clock::now() < deadline) {
      if (stop_requested()) {
        result_.stopped = true;
        break;
      }
      pump(deadline, false);
    }
    if (!outputs_open()) {
      return;
    }
    if (!result_.stopped) {
      result_.kept_open = true;
    }
    // The child itself is gone, so the signal is meant for the rest of its group, whose open write
    // ends keep the pipes from ending. A second grace time then picks up the last output.
    child_.signal_group(SIGKILL);
    drain_until(Clock::now() + options_.output_grace);
  }

  void drain_until(Clock::time_point deadline) {
    while (outputs_open() && Clock::now() < deadline) {
      pump(deadline, false);
    }
  }

  // One poll. Returns true when the child may have exited (its exit
  // descriptor turned readable, or there is none to watch).
  bool pump(Clock::time_point deadline, bool watch_exit) {
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    // The numbers are copied before any handler runs, because a handler may close its pipe; the
    // comparisons below need the values that were polled.
    const int in = child_.stdin_pipe().get();
    const int out = child_.stdout_pipe().get();
    const int err = child_.stderr_pipe().get();
    const int exit_fd = watch_exit ? child_.exit_fd() : -1;
    for (const auto& [fd, events] : {std::pair{in, POLLOUT}, std::pair{out, POLLIN},
                                     std::pair{err, POLLIN}, std::pair{exit_fd, POLLIN}}) {
      if (fd >= 0) {
        fds[count++] = pollfd{fd, static_cast<short>(events), 0};
      }
    }
    const int timeout = poll_timeout(deadline, watch_exit && exit_fd < 0);
    const int ready = ::poll(fds.data(), count, timeout);
    // A timeout and a failed or interrupted poll are treated alike. Without an exit descriptor the
    // answer is still true, so that the caller asks for the child's state.
    if (ready <= 0) {
      return watch_exit && exit_fd < 0;
    }
    bool exited = watch_exit && exit_fd < 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Hang-up and error bits count too, not only the requested events: the read or write that
      // follows then meets the end or the error and closes the pipe, which would otherwise wake
      // each poll at once.
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == in) {
        write_input();
      } else if (fds[i].fd == out) {
        read_into(child_.stdout_pipe(), result_.out);
      } else if (fds[i].fd == err) {
        read_into(child_.stderr_pipe(), result_.err);
      } else {
        exited = true;
      }
    }
    return exited;
  }

  // Rounds up by one millisecond: 0.4 ms left would be cut to 0 and make the loop spin until the
  // deadline, so it becomes 1. Waits are capped at 60 s, which fits poll's int; a later deadline
  // just takes several polls.
  int poll_timeout(Clock::time_point deadline, bool no_exit_fd) const {
    const auto now = Clock::now();
    milliseconds left =
        deadline <= now ? milliseconds(0)
        : deadline == Clock::time_point::max()
            ? milliseconds(60'000)
            : std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    if (options_.stop) {
      left = std::min(left, kStopPoll);
    }
    if (no_exit_fd) {
      left = std::min(left, kNoPidfdPoll);
    }
    return static_cast<int>(std::min(left, milliseconds(60'000)).count());
  }

  void write_input() {
    UniqueFd& pipe = child_.stdin_pipe();
    while (written_ < input_.size()) {
      const ssize_t n = ::write(pipe.get(), input_.data() + written_, input_.size() - written_);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // The pipe is full. written_ keeps the position, and the next writable event goes on from
      // there.
      if (n < 0 && errno == EAGAIN) {
        return;
      }
      // EPIPE and the like: the child does not want the rest.
      break;
    }
    // Reached when all input is written or the child stopped taking it; closing is what shows the
    // child the end of its input.
    pipe.reset();
  }

  void read_into(UniqueFd& pipe, OutputCapture& capture) {
    char buffer[kReadChunk];
    while (true) {
      const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
      if (n > 0) {
        capture.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        // A short read means the pipe was just emptied, so the extra read that would return EAGAIN
        // is saved. If the end has come too, the next poll reports it.
        if (static_cast<std::size_t>(n) < sizeof buffer) {
          return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return;
      }
      // End of output or a read error: closing the pipe takes it out of outputs_open(), which lets
      // the waiting loops finish.
      pipe.reset();
      return;
    }
  }

  ChildProcess& child_;
  const ChildRunOptions& options_;
  Clock::time_point start_;
  // Empty when the run has no time limit.
  std::optional<Clock::time_point> limit_;
  std::string_view input_;
  std::size_t written_ = 0;
  ChildRunResult result_;
};

}  // namespace

OutputCapture::OutputCapture(std::size_t head_limit, std::size_t tail_limit)
    : head_limit_(head_limit), tail_limit_(tail_limit) {}

// The head takes the first bytes until it is full and never changes after that. The tail may grow
// to just under twice its limit before it is cut, so small pieces do not each move the whole
// buffer: with a limit of 100 it is left alone at 199 bytes and cut to the last 100 at 200.
void OutputCapture::append(std::string_view bytes) {
  total_ += bytes.size();
  if (head_.size() < head_limit_) {
    head_.append(bytes.substr(0, head_limit_ - head_.size()));
  }
  if (tail_limit_ == 0) {
    return;
  }
  // This piece alone fills the tail, so nothing older can be part of it.
  if (bytes.size() >= tail_limit_) {
    tail_.assign(bytes.substr(bytes.size() - tail_limit_));
    return;
  }
  tail_.append(bytes);
  if (tail_.size() >= 2 * tail_limit_) {
    tail_.erase(0, tail_.size() - tail_limit_);
  }
}

// When either buffer still holds the complete output, it is returned whole, even if that is longer
// than the tail limit: with a head limit of 1000, a tail limit of 100 and 500 bytes written, all
// 500 come back.
std::string OutputCapture::tail() const {
  if (total_ <= tail_limit_) {
    return tail_;
  }
  if (total_ <= head_limit_) {
    return head_;
  }
  std::string_view last(tail_);
  if (last.size() > tail_limit_) {
    last.remove_prefix(last.size() - tail_limit_);
  }
  // The cut may have split a character; a UTF-8 character has at most three
  // continuation bytes.
  for (int i = 0; i < 3 && !last.empty() && detail::is_continuation_byte(last.front()); ++i) {
    last.remove_prefix(1);
  }
  return std::string(last);
}

ChildRunResult run_child(ChildProcess& child, const ChildRunOptions& options) {
  return Runner(child, options).run();
}

}  // namespace kavrik
