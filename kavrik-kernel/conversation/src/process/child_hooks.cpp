#include "kavrik_conversation/process/child_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace kavrik {

namespace {
constexpr double kLongestSleepSeconds = 24.0 * 60 * 60;
constexpr int kEndedBySignal = -9;
}  // namespace

std::optional<int> SubagentChild::try_wait() {
  if (exit_code_) return exit_code_;
  auto status = child_.try_wait();
  if (!status) {
    exit_code_ = -1;
  } else if (*status) {
    exit_code_ = (*status)->exited() ? (*status)->code : kEndedBySignal;
  }
  return exit_code_;
}

void SubagentChild::kill() {
  if (try_wait()) return;
  child_.stdin_pipe().reset();
  auto status = child_.kill_and_wait();
  exit_code_ = !status ? -1 : status->exited() ? status->code : kEndedBySignal;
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
  return SubagentChild(std::move(*child));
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
