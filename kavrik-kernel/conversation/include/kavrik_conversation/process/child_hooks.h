#pragma once
// The hooks through which parallel dispatch reaches the operating system when
// it runs child copies of kavrik: a process starter, a wall clock, a sleeper
// and an event receiver. The defaults here start real processes (on the one
// child-process layer), read the system clock and sleep the calling thread;
// tests of the dispatcher replace them.
//
// A started child leads its own process group, reads its input from nothing
// and writes both output streams to its log file; its environment is exactly
// the one given.
//
// Threading: the hooks may be called from several threads at once; a
// SubagentChild is used from one thread at a time.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/process/child_process.h"

namespace kavrik {

struct ChildLaunch {
  // The program, then its arguments.
  std::vector<std::string> command;
  // The child's whole environment: nothing of ours is passed on.
  std::map<std::string, std::string> env;
  std::filesystem::path workdir;
  // Created (or emptied) and given both output streams.
  std::filesystem::path log_path;
};

// What a started child offers the dispatcher. The system's is a real
// process; tests of the dispatcher give their own.
class SubagentProcess {
 public:
  virtual ~SubagentProcess() = default;
  virtual pid_t id() const = 0;
  // None while the child runs; else its exit code, -9 when a signal ended it
  // and -1 when it could not be asked about. Called until it answers.
  virtual std::optional<int> poll_exit() = 0;
  // Ends the child and its process group and waits for it; returns the code
  // as poll_exit() would. Called only while the child was last seen running.
  virtual int kill_and_reap() = 0;
};

// A started child copy of kavrik. Dropping it kills and reaps a child still
// running, with its group.
class SubagentChild {
 public:
  explicit SubagentChild(std::unique_ptr<SubagentProcess> process) : process_(std::move(process)) {}

  pid_t id() const { return process_->id(); }
  // None while the child runs; else its exit code, -9 when a signal ended it
  // and -1 when it could not be asked about. The answer is remembered.
  std::optional<int> try_wait();
  // Ends the child and its process group and waits for it; nothing when it
  // has already ended. Never fails.
  void kill();

 private:
  std::unique_ptr<SubagentProcess> process_;
  std::optional<int> exit_code_;
};

// Starts the child. Errors: "empty command" (no log file is made),
// "agent.log: {error}" when the log file cannot be made, else the system's
// text for a failed start. The child's process group is registered with
// register_running_group until the child has been reaped, so that the end
// of a run (a second Ctrl-C, a signal to acp) kills it with the rest.
tl::expected<SubagentChild, std::string> spawn_child_process(const ChildLaunch& launch);

// Seconds since the Unix epoch with the fraction; 0 before the epoch.
double wall_clock_seconds();

// Seconds of the steady clock from an arbitrary start: for deadlines and
// durations, which a change of the system time must not move.
double steady_clock_seconds();

// Sleeps the calling thread; a negative or not-a-number value sleeps for no
// time, and a very large one for at most a day.
void sleep_seconds(double seconds);

// The event receiver that drops every event.
void ignore_event(const base::Json& event);

// The hook set parallel dispatch is given.
struct ChildHooks {
  std::function<tl::expected<SubagentChild, std::string>(const ChildLaunch&)> spawn =
      spawn_child_process;
  // Only differences of its readings are used (deadlines, durations).
  std::function<double()> clock = steady_clock_seconds;
  std::function<void(double)> sleep = sleep_seconds;
  std::function<void(const base::Json&)> on_event = ignore_event;
};

}  // namespace kavrik
