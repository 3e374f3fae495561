#include "kavrik_conversation/process/child_hooks.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "kavrik_conversation/process/running_groups.h"

namespace kavrik {

namespace {
constexpr double kLongestSleepSeconds = 24.0 * 60 * 60;
constexpr int kEndedBySignal = -9;

int exit_code_of(const std::optional<ExitStatus>& status) {
  if (!status) return -1;
  return status->exited() ? status->code : kEndedBySignal;
}

// A real child process leading its own group. The group stays registered
// with the running groups until the child is about to be reaped: the id is
// taken out while the child is still a zombie (its pid cannot be reused
// then), so a kill of the registered groups never reaches a stranger that
// was given the same number later.
class SystemSubagentProcess final : public SubagentProcess {
 public:
  explicit SystemSubagentProcess(ChildProcess child) : child_(std::move(child)) {
    register_running_group(child_.pid());
  }
  ~SystemSubagentProcess() override {
    if (child_.status()) return;
    unregister_running_group(child_.pid());
    // ChildProcess kills and reaps a child still running when dropped.
  }
  SystemSubagentProcess(const SystemSubagentProcess&) = delete;
  SystemSubagentProcess& operator=(const SystemSubagentProcess&) = delete;

  pid_t id() const override { return child_.pid(); }

  std::optional<int> poll_exit() override {
    siginfo_t info{};
    const int rc =
        ::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == 0) return std::nullopt;
    unregister_running_group(child_.pid());
    auto status = child_.try_wait();
    if (!status) return -1;
    if (!*status) return std::nullopt;
    return exit_code_of(*status);
  }

  int kill_and_reap() override {
    child_.stdin_pipe().reset();
    // The child is not reaped before the wait below, so its group id is
    // still its own when the kill goes out.
    unregister_running_group(child_.pid());
    return exit_code_of(child_.kill_and_wait());
  }

 private:
  ChildProcess child_;
};

}  // namespace

std::optional<int> SubagentChild::try_wait() {
  if (exit_code_) return exit_code_;
  exit_code_ = process_->poll_exit();
  return exit_code_;
}

void SubagentChild::kill() {
  if (try_wait()) return;
  exit_code_ = process_->kill_and_reap();
}

tl::expected<SubagentChild, std::string> spawn_child_process(const ChildLaunch& launch) {
  if (launch.command.empty()) return tl::unexpected(std::string("empty command"));
  UniqueFd log(::open(launch.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!log.valid()) {
    return tl::unexpected("agent.log: " + std::generic_category().message(errno));
  }
  SpawnSpec spec;
  spec.program = launch.command.front();
  spec.args.assign(launch.command.begin() + 1, launch.command.end());
  spec.workdir = launch.workdir.string();
  spec.base_env = launch.env;
  spec.stdin_mode = StdinMode::Null;
  spec.stdout_mode = OutputMode::Fd;
  spec.stderr_mode = OutputMode::Fd;
  spec.stdout_fd = log.get();
  spec.stderr_fd = log.get();
  spec.new_process_group = true;
  auto child = ChildProcess::spawn(spec);
  if (!child) return tl::unexpected(child.error().message());
  return SubagentChild(std::make_unique<SystemSubagentProcess>(std::move(*child)));
}

double steady_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  return std::chrono::duration<double>(since).count();
}

void sleep_seconds(double seconds) {
  if (!(seconds > 0)) return;
  // sleep_for resumes after signals until the whole time has passed.
  std::this_thread::sleep_for(
      std::chrono::duration<double>(std::min(seconds, kLongestSleepSeconds)));
}

void ignore_event(const base::Json&) {}

}  // namespace kavrik
