/*
 * Counts the open event streams against a limit and holds the state that API handlers share, such
 * as the work folder and the current session name. EventStream::open() takes a place with
 * try_enter() and its destructor gives it back with leave(), so the two must stay paired. The work
 * folder and session name are copied out under their own mutexes, so a caller's copy outlasts a
 * later change.
 */
#include "kavrik_general/api/api_state.h"

#include <utility>

#include <kavrik_conversation/sessions/session_files.h>

namespace kavrik::general {

bool StreamGate::try_enter() {
  {
    const std::lock_guard lock(mutex_);
    if (open_ >= limit_) return false;
    ++open_;
  }
  changed_.notify_all();
  return true;
}

void StreamGate::leave() {
  {
    const std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

std::size_t StreamGate::open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

// Waits for exact equality, so a count that is reached and passed again before the waiter wakes is
// missed.
void StreamGate::wait_until_open(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return open_ == count; });
}

// sessions is built from the member `home`, since home_dir has been moved from by then; `home`
// must stay declared before it.
ApiState::ApiState(std::filesystem::path home_dir, std::filesystem::path work_dir,
                   EnvLookup environment)
    : home(std::move(home_dir)),
      env(std::move(environment)),
      sessions(std::make_shared<HostedSessions>(sessions_dir(home))),
      workdir_(std::move(work_dir)) {}

std::filesystem::path ApiState::workdir() const {
  const std::lock_guard lock(workdir_mutex_);
  return workdir_;
}

std::optional<std::string> ApiState::session() const {
  const std::lock_guard lock(session_mutex_);
  return session_;
}

void ApiState::set_session(std::optional<std::string> name) {
  const std::lock_guard lock(session_mutex_);
  session_ = std::move(name);
}

std::filesystem::path default_work_dir(const EnvLookup& env) {
  std::filesystem::path base = ".";
  if (auto home = env("HOME")) {
    base = *home;
  } else if (auto profile = env("USERPROFILE")) {
    base = *profile;
  }
  return base / "agent_tasks" / "work";
}

// With cwd "/srv", "run" gives "/srv/run"; ".." parts are not resolved.
std::optional<std::filesystem::path> absolute_work_dir(const std::string& value,
                                                       const std::filesystem::path& cwd) {
  if (value.empty()) return std::nullopt;
  const std::filesystem::path given(value);
  if (given.is_absolute()) return given;
  return cwd / given;
}

}  // namespace kavrik::general
