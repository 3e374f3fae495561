/*
 * Serves a line-based JSON-RPC connection over file descriptors from a single loop thread. One
 * poll waits for input, for tasks posted by other threads and for stop signals, with a time-out
 * set by the loop's next timer. Bytes read are cut into lines and handed to the connection, and
 * tasks run between waits. Stop signals must be blocked before their descriptor can deliver them,
 * and a poster must be detached before its loop goes away.
 */
#include "kavrik_coding/stdio_transport.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kavrik::coding {
namespace {

// Shared by the blocking and the listening side, so both cover the same signals.
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

std::string errno_text(const char* what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// A write may take just part of the bytes, so it goes on with the rest. A full non-blocking
// descriptor is waited for without a time limit; other errors return false, perhaps after part of
// the data went out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      (void)::poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

// The poll time-out for the loop's next timer: -1 without one.
int poll_timeout(const base::RunLoop& loop) {
  const std::optional<base::Duration> due = loop.nextDueIn();
  if (!due) return -1;
  // Kept within 0 and 60'000, since a negative value would make poll wait forever. An overdue
  // timer gives 0, and one due in 90'000 gives 60'000: the loop then wakes early, finds nothing to
  // run and works out the rest.
  const auto millis = std::max<std::int64_t>(0, due->count());
  return static_cast<int>(std::min<std::int64_t>(millis, 60'000));
}

// The signal that the signalfd holds; 0 when none could be read.
int read_signal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd, &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

base::Result<std::shared_ptr<LoopWake>> LoopWake::attach(base::RunLoop& loop) {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return base::fail("eventfd", errno_text("eventfd"));
  auto wake = std::make_shared<LoopWake>(std::move(fd));
  // The hook holds the eventfd, so a post never writes to a closed one.
  loop.setWakeHook([wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake->fd(), &one, sizeof one);
  });
  return wake;
}

void LoopWake::drain() const {
  // One read sets the counter back to zero however many posts were made, so a burst of posts costs
  // one wake-up.
  std::uint64_t count = 0;
  while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void run_loop_until(base::RunLoop& loop, const LoopWake& wake, const std::function<bool()>& done) {
  for (;;) {
    // Tasks run before the check because they may be what makes done true. A post that arrives
    // between the check and the poll leaves the eventfd readable, so the poll returns at once.
    loop.runUntilIdle();
    if (done()) return;
    pollfd watched{wake.fd(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, poll_timeout(loop));
    if (ready > 0) wake.drain();
  }
}

// Lines may be split over calls: "ab" and then "c\r\n" gives one line "abc". The view passed to
// line is valid just during that callback, as the buffer is cleared afterwards.
void LineReader::feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                      const std::function<void()>& too_long) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!skipping_) {
      // Exactly max_line_ bytes still fit, counting a carriage return but not the newline. With a
      // limit of 4, "abcdef\nok\n" calls too_long once, skips to the newline and then delivers
      // "ok".
      if (pending_.size() + piece.size() > max_line_) {
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
        too_long();
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    std::string_view whole = pending_;
    if (whole.ends_with('\r')) whole.remove_suffix(1);
    line(whole);
    pending_.clear();
  }
}

// Delivers a last line that ended without a newline; a line being skipped is dropped.
void LineReader::finish(const std::function<void(std::string_view)>& line) {
  if (skipping_ || pending_.empty()) return;
  std::string_view whole = pending_;
  if (whole.ends_with('\r')) whole.remove_suffix(1);
  line(whole);
  pending_.clear();
}

// Call this before starting other threads. They inherit the mask, and a thread without it could
// still take the signal in the default way.
bool block_stop_signals() {
  const sigset_t set = stop_signal_set();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

base::Result<UniqueFd> open_stop_signal_fd() {
  const sigset_t set = stop_signal_set();
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) return base::fail("signalfd", errno_text("listening for signals"));
  return fd;
}

// The writer keeps the descriptor's number and doesn't own it, so it must stay open while the
// writer is in use.
JsonRpcConnection::LineWriter fd_line_writer(int fd) {
  return [fd](std::string_view lines) { return write_all(fd, lines); };
}

ServeEnd serve_lines(base::RunLoop& loop, JsonRpcConnection& connection,
                     const ServeLinesOptions& options) {
  std::shared_ptr<LoopWake> wake = options.wake;
  if (!wake) {
    auto attached = LoopWake::attach(loop);
    if (!attached) return {ServeEnd::Kind::failed, 0, attached.error().message};
    wake = std::move(*attached);
  }

  LineReader reader(options.max_line);
  const auto on_line = [&](std::string_view line) { connection.receive_line(line); };
  const auto on_too_long = [&] {
    connection.line_too_long(
        fmt::format("a line longer than {} bytes was dropped", options.max_line));
  };
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    // Runs posted tasks and due timers before each wait, so the time-out below is worked out from
    // what is left.
    loop.runUntilIdle();
    std::array<pollfd, 3> watched{
        {{options.in_fd, POLLIN, 0}, {wake->fd(), POLLIN, 0}, {options.signal_fd, POLLIN, 0}}};
    // Without a signal descriptor the third slot is left out of the poll.
    const nfds_t count = options.signal_fd >= 0 ? 3 : 2;
    const int ready = ::poll(watched.data(), count, poll_timeout(loop));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {ServeEnd::Kind::failed, 0, errno_text("poll")};
    // Signals are looked at before input, so a steady stream of lines can't delay a stop.
    if (count == 3 && (watched[2].revents & POLLIN) != 0) {
      if (const int signal_number = read_signal(options.signal_fd)) {
        return {ServeEnd::Kind::signalled, signal_number, {}};
      }
    }
    if ((watched[1].revents & POLLIN) != 0) wake->drain();
    // A hang-up also leads to a read, since a closed pipe may still hold bytes; the end shows when
    // read returns 0.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = ::read(options.in_fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return {ServeEnd::Kind::failed, 0, errno_text("reading standard input")};
    if (got == 0) {
      // The unfinished last line is handled first, then the tasks it may have posted get a run
      // before serving ends.
      reader.finish(on_line);
      loop.runUntilIdle();
      return {ServeEnd::Kind::input_ended, 0, {}};
    }
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), on_line,
                on_too_long);
  }
}

void LoopPoster::post(std::function<void()> task) {
  // The lock is held while posting, so detach can't return with a post half done. Tasks posted
  // after detach are dropped.
  const std::lock_guard lock(mutex_);
  if (loop_ != nullptr) loop_->post(std::move(task));
}

void LoopPoster::detach() {
  const std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

}  // namespace kavrik::coding
