#pragma once
// The one child-process layer of kavrik: the Ollama server start, the hook
// runner, the shell tool and MCP stdio connections all start their children
// here. A child is started with posix_spawn (searching PATH for a bare
// name), usually as the leader of a process group of its own so that the
// whole tree it starts can be killed at once; its standard streams are the
// null device, pipes, or ours; its environment is ours (or a given base)
// with edits applied. A ChildProcess is always reaped: waiting collects the
// exit, and a child still running when its handle is dropped is killed with
// its group and collected. A child meant to outlive its handle (a server we
// leave running) is handed to a background reaper instead.
//
// The wait with a deadline sleeps on a pidfd, so it wakes the moment the
// child ends; on kernels without pidfds it falls back to short polls.
// SIGPIPE is ignored process-wide once the first child starts, so a child
// that closes its input never kills us through a write; children get the
// default disposition back.
//
// Threading: a ChildProcess is move-only and used from one thread at a time;
// signal_group() may race with nothing but the owner's own calls. Starting
// children from several threads at once is fine: every descriptor we create
// is close-on-exec.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kavrik {

// An owned file descriptor; closed when dropped. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class StdinMode { Null, Pipe };
// Fd: the descriptor given in SpawnSpec (a log file, say).
enum class OutputMode { Null, Pipe, Inherit, Fd };

struct SpawnSpec {
  // A name without "/" is looked up in PATH; a path is used as it is.
  std::string program;
  // The arguments after the program name (argv[0] is the program).
  std::vector<std::string> args;
  // Empty: our own current directory.
  std::string workdir;
  // The environment before the edits; none means our own.
  std::optional<std::map<std::string, std::string>> base_env;
  // Removed first, then env_set applied in order (a set wins over a removal).
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  StdinMode stdin_mode = StdinMode::Null;
  OutputMode stdout_mode = OutputMode::Pipe;
  OutputMode stderr_mode = OutputMode::Pipe;
  // For OutputMode::Fd: borrowed descriptors, open until spawn() returns.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Lead a new process group (its id is the child's pid); false stays in ours.
  bool new_process_group = true;
};

// How a child ended: an exit status, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  // 0 when the child exited; else the terminating signal's number.
  int signal = 0;

  bool exited() const { return signal == 0; }
  // The exit code, or minus the signal's number (-9 after SIGKILL).
  int code_or_minus_signal() const { return signal == 0 ? code : -signal; }
  bool operator==(const ExitStatus&) const = default;
};

// Ignores SIGPIPE for the whole process; safe to call any number of times.
void ignore_sigpipe();

// The environment a child would get: base (or ours), removals, then sets.
std::map<std::string, std::string> child_environment(const SpawnSpec& spec);

class ChildProcess {
 public:
  // Starts the child. Fails with the system's error when a pipe, the null
  // device or the spawn itself fails (a missing program is ENOENT).
  static tl::expected<ChildProcess, std::error_code> spawn(const SpawnSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not yet collected is killed (with its group when it leads one)
  // and collected; this blocks only for as long as the kill takes.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The child's process group when it leads one, else 0.
  pid_t process_group() const { return own_group_ ? pid_ : 0; }
  // Descriptors of the pipes asked for; invalid otherwise. The caller may
  // take them out (move) to close them or hand them to readers.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  // A descriptor that turns readable when the child ends (-1 when the kernel
  // has no pidfds); for callers that poll several descriptors at once.
  int exit_fd() const { return pidfd_.get(); }

  // The status once collected.
  const std::optional<ExitStatus>& status() const { return status_; }
  // Collects the exit if the child has ended; never blocks. An error means
  // the child can no longer be asked about (it is treated as gone).
  tl::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Blocks until the child has ended or the deadline has passed; nullopt
  // when it still runs at the deadline (or could not be asked about).
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  // Blocks until the child has ended; nullopt only when it cannot be asked.
  std::optional<ExitStatus> wait();

  // Sends the signal to the child's group when it leads one (also after it
  // was collected: members it left behind still get it), else to the child
  // while it is not yet collected. False when nothing could be signalled.
  bool signal_group(int signal);
  // Sends the signal to the child alone while it is not yet collected.
  bool signal(int signal);
  // Kills the group (or the child) with SIGKILL and collects the child.
  std::optional<ExitStatus> kill_and_wait();

  // Gives up the handle without stopping the child: a background thread
  // collects it when it ends. The pipes are closed.
  void release_to_background() &&;

 private:
  ChildProcess() = default;
  void clear() noexcept;

  pid_t pid_ = -1;
  bool own_group_ = false;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
};

}  // namespace kavrik
