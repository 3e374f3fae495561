// Runs one program and reports what it cost: "<wall_us> <peak_rss_kib>" on
// standard output. Usage: process_probe [--input TEXT] READY PROGRAM [ARG...]
//
// The program gets this process's environment, a pipe on standard input
// (which first carries TEXT, when given) and standard output, and /dev/null
// for standard error. The time runs from
// the fork until its standard output holds READY (then its input is closed),
// or, for an empty READY, until it has ended. The peak resident set comes
// from wait4.
//
// A separate small process starts the program because the child of a fork
// counts its parent's memory at the fork in its peak: forked from a
// benchmark that has grown, even an empty program would seem large.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string input;
  if (argc >= 3 && std::string(argv[1]) == "--input") {
    input = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: process_probe [--input TEXT] READY PROGRAM [ARG...]\n");
    return 2;
  }
  const std::string ready = argv[1];
  int out_fds[2];
  int in_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0 || ::pipe2(in_fds, O_CLOEXEC) != 0) return 1;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::dup2(in_fds[0], STDIN_FILENO);
    ::dup2(out_fds[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(in_fds[0]);
  for (std::size_t sent = 0; sent < input.size();) {
    const ssize_t written = ::write(in_fds[1], input.data() + sent, input.size() - sent);
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
  std::string seen;
  char buffer[4096];
  bool is_ready = false;
  while (!is_ready) {
    const ssize_t got = ::read(out_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    // Only the new bytes and the end of the old ones can complete READY;
    // output of many megabytes is not searched again from its start.
    const std::size_t from = seen.size() > ready.size() ? seen.size() - ready.size() : 0;
    seen.append(buffer, static_cast<std::size_t>(got));
    is_ready = !ready.empty() && seen.find(ready, from) != std::string::npos;
    if (seen.size() > (std::size_t{1} << 20)) seen.erase(0, seen.size() - ready.size());
  }
  const auto ready_at = std::chrono::steady_clock::now();
  ::close(in_fds[1]);
  while (::read(out_fds[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const auto ended_at = ready.empty() ? std::chrono::steady_clock::now() : ready_at;
  std::printf("%.1f %ld\n", std::chrono::duration<double, std::micro>(ended_at - started).count(),
              usage.ru_maxrss);
  return 0;
}
