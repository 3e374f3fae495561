/*
 * Starts child processes with posix_spawn and owns them until they are reaped. spawn sets up
 * streams, directory, signals, group and environment, and returns a ChildProcess that holds the
 * pid, our pipe ends and, where available, a pidfd for waiting with a deadline. The stored status
 * is the central state: once it is set, the child counts as collected, so it is not waited for
 * again and its number may belong to another process. Dropping a ChildProcess with an uncollected
 * child kills and reaps it, unless release_to_background gave it away first.
 */
#include "kavrik_conversation/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace kavrik {
namespace {

// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Gives -1 when the call is not available or fails; wait_until then falls back to short sleeps.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// Fills either the code or the signal: exit(3) gives {3, 0}, and death by SIGKILL gives {0, 9}.
ExitStatus status_from_wait(int raw) {
  if (WIFSIGNALED(raw)) {
    return ExitStatus{0, WTERMSIG(raw)};
  }
  return ExitStatus{WIFEXITED(raw) ? WEXITSTATUS(raw) : 1, 0};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

tl::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a child spawned by another thread at that moment
  // does not inherit the ends. A stray copy of a write end would keep its reader from seeing end
  // of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return tl::unexpected(last_error());
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Arranges one standard stream of the child. `ours` receives our end of a
// pipe; `theirs` keeps the child's end open until the spawn is done.
std::error_code plan_stream(FileActions& actions, int target, bool pipe_wanted, bool null_wanted,
                            bool child_reads, UniqueFd& ours, UniqueFd& theirs) {
  if (null_wanted) {
    const int flags = child_reads ? O_RDONLY : O_WRONLY;
    // The posix_spawn functions return the error number instead of setting errno; 0 makes an
    // error_code that tests as no error.
    return {posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null", flags, 0),
            std::system_category()};
  }
  if (!pipe_wanted) {
    return {};
  }
  auto pipe = make_pipe();
  if (!pipe) {
    return pipe.error();
  }
  ours = child_reads ? std::move(pipe->write) : std::move(pipe->read);
  theirs = child_reads ? std::move(pipe->read) : std::move(pipe->write);
  // dup2 onto 0..2 clears close-on-exec on the child's copy only.
  return {posix_spawn_file_actions_adddup2(&actions.actions, theirs.get(), target),
          std::system_category()};
}

// The pointers refer to the strings' own buffers, so the vector must outlive the spawn call and
// stay unchanged until then. The closing null marks the end of the list for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

// The held descriptor is closed before the new one is stored, so fd must not be the one already
// held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

// Writing to a child that has closed its stdin would otherwise end this whole process; with
// SIGPIPE ignored the write fails with EPIPE.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::map<std::string, std::string> child_environment(const SpawnSpec& spec) {
  std::map<std::string, std::string> env;
  // A given base environment replaces ours completely, even when it has no entries.
  if (spec.base_env) {
    env = *spec.base_env;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::size_t eq = text.find('=');
      // The first equals sign divides name and value, so "A=b=c" gives A the value "b=c". Entries
      // without a name are left out.
      if (eq != std::string_view::npos && eq > 0) {
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
      }
    }
  }
  // Names are removed before the new values are set, so a name in both lists ends up set.
  for (const std::string& name : spec.env_remove) {
    env.erase(name);
  }
  for (const auto& [name, value] : spec.env_set) {
    env[name] = value;
  }
  return env;
}

tl::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnSpec& spec) {
  ignore_sigpipe();
  if (spec.program.empty()) {
    return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  ChildProcess child;
  FileActions actions;
  // The child's pipe ends stay open here until the spawn has copied them and close when this
  // function returns. If our copy of a write end remained open, reading the child's output would
  // not reach end of file.
  UniqueFd child_in, child_out, child_err;
  const bool inherit_out = spec.stdout_mode == OutputMode::Inherit;
  const bool inherit_err = spec.stderr_mode == OutputMode::Inherit;
  std::error_code error =
      plan_stream(actions, STDIN_FILENO, spec.stdin_mode == StdinMode::Pipe,
                  spec.stdin_mode == StdinMode::Null, true, child.stdin_, child_in);
  if (!error && spec.stdout_mode == OutputMode::Fd) {
    error = {posix_spawn_file_actions_adddup2(&actions.actions, spec.stdout_fd, STDOUT_FILENO),
             std::system_category()};
  } else if (!error && !inherit_out) {
    error = plan_stream(actions, STDOUT_FILENO, spec.stdout_mode == OutputMode::Pipe,
                        spec.stdout_mode == OutputMode::Null, false, child.stdout_, child_out);
  }
  if (!error && spec.stderr_mode == OutputMode::Fd) {
    error = {posix_spawn_file_actions_adddup2(&actions.actions, spec.stderr_fd, STDERR_FILENO),
             std::system_category()};
  } else if (!error && !inherit_err) {
    error = plan_stream(actions, STDERR_FILENO, spec.stderr_mode == OutputMode::Pipe,
                        spec.stderr_mode == OutputMode::Null, false, child.stderr_, child_err);
  }
  // The directory changes in the child only; this process keeps its own.
  if (!error && !spec.workdir.empty()) {
    error = {posix_spawn_file_actions_addchdir_np(&actions.actions, spec.workdir.c_str()),
             std::system_category()};
  }
  if (error) {
    return tl::unexpected(error);
  }

  SpawnAttr attr;
  // An ignored signal stays ignored across exec and the signal mask is inherited too, so the child
  // gets SIGPIPE back to its default, undoing ignore_sigpipe, and starts with nothing blocked.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  posix_spawnattr_setsigmask(&attr.attr, &empty_mask);
  if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a group whose id equals its pid, which is why signal_group can
    // pass the pid to killpg.
    posix_spawnattr_setpgroup(&attr.attr, 0);
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : child_environment(spec)) {
    env_texts.push_back(name + "=" + value);
  }
  // Pointers are taken once both text vectors are complete, since a growing vector would move its
  // strings.
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, spec.program.c_str(), &actions.actions, &attr.attr, argv.data(),
                              envp.data());
  if (rc != 0) {
    return tl::unexpected(std::error_code(rc, std::system_category()));
  }
  // The pid is stored only after success, so on the earlier returns the destructor finds -1 and
  // has nothing to kill.
  child.pid_ = pid;
  child.own_group_ = spec.new_process_group;
  child.pidfd_.reset(open_pidfd(pid));
  return child;
}

// The source is left with pid -1, so its destructor does not kill the child that now belongs to
// this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child still held here is killed and reaped before the new one is taken over, so the
    // assignment may block for a moment.
    clear();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { clear(); }

void ChildProcess::clear() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !status_) {
    kill_and_wait();
  }
  pidfd_.reset();
  pid_ = -1;
}

tl::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  // Once collected, the stored status is given again; a second waitpid could fail or hit a later
  // child with the same number.
  if (status_ || pid_ <= 0) {
    return status_;
  }
  int raw = 0;
  const pid_t rc = ::waitpid(pid_, &raw, WNOHANG);
  if (rc == 0) {
    return std::nullopt;
  }
  if (rc < 0) {
    const std::error_code error = last_error();
    // Nobody can ask about this child any more: it counts as collected.
    status_ = ExitStatus{1, 0};
    return tl::unexpected(error);
  }
  status_ = status_from_wait(raw);
  return status_;
}

// Looks at the child at least once, even if the deadline has passed. An empty result means it was
// still running at the deadline or the wait failed; the child is not killed here.
std::optional<ExitStatus> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (true) {
    auto state = try_wait();
    if (!state) {
      return std::nullopt;
    }
    if (*state) {
      return *state;
    }
    const auto now = steady_clock::now();
    if (now >= deadline) {
      return std::nullopt;
    }
    // The cast drops fractions, so one millisecond is added: with 0.4 ms left, poll waits 1 ms
    // instead of spinning at 0. Longer waits are cut to 60 seconds so they fit poll's int, and the
    // loop repeats them.
    auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    if (!pidfd_.valid()) {
      left = std::min(left, milliseconds(5));
    }
    pollfd entry{pidfd_.get(), POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    // A pidfd becomes readable when the process ends. Without one, poll gets no entries and is a
    // plain sleep of up to 5 ms. An interruption by a signal just starts another round.
    if (::poll(&entry, pidfd_.valid() ? 1 : 0, timeout) < 0 && errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::optional<ExitStatus> ChildProcess::wait() {
  if (status_ || pid_ <= 0) {
    return status_;
  }
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &raw, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // Marking the child as collected keeps clear from signalling and waiting for it again.
    status_ = ExitStatus{1, 0};
    return std::nullopt;
  }
  status_ = status_from_wait(raw);
  return status_;
}

bool ChildProcess::signal_group(int signal_number) {
  if (pid_ <= 0) {
    return false;
  }
  // This branch does not look at the status, so kill_and_wait makes that check before calling it.
  if (own_group_) {
    return ::killpg(pid_, signal_number) == 0;
  }
  return signal(signal_number);
}

bool ChildProcess::signal(int signal_number) {
  if (pid_ <= 0 || status_) {
    return false;
  }
  return ::kill(pid_, signal_number) == 0;
}

std::optional<ExitStatus> ChildProcess::kill_and_wait() {
  // Once collected, the child's number may already belong to another
  // process (another of our children, leading a group of its own): a kill
  // sent then would end a stranger, whose exit its own waiter would report
  // as killed. Only a child not yet collected is signalled.
  if (!status_) {
    signal_group(SIGKILL);
    // The direct signal reaches the child even if the group kill failed; otherwise the wait below
    // could block for as long as the child runs. A second SIGKILL does no harm.
    signal(SIGKILL);
  }
  return wait();
}

// Gives the child up without killing it. A detached thread waits for it so that no zombie remains,
// and it holds a copy of the pid because this object may be gone by then.
void ChildProcess::release_to_background() && {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !status_) {
    const pid_t pid = pid_;
    try {
      std::thread([pid] {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child stays a zombie once it ends, which is
      // better than killing a server the user relies on.
    }
    // Only marks the child as no longer ours; its real exit status is read by the thread and
    // dropped.
    status_ = ExitStatus{0, 0};
  }
  pidfd_.reset();
  pid_ = -1;
}

}  // namespace kavrik
