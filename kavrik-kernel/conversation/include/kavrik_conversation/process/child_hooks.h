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

// A started child copy of kavrik. Dropping it kills and reaps a child still
// running, with its group.
class SubagentChild {
 public:
  explicit SubagentChild(ChildProcess child) : child_(std::move(child)) {}

  pid_t id() const { return child_.pid(); }
  // None while the child runs; else its exit code, -9 when a signal ended it
  // and -1 when it could not be asked about. The answer is remembered.
  std::optional<int> try_wait();
  // Ends the child and its process group and waits for it; nothing when it
  // has already ended. Never fails.
  void kill();

 private:
  ChildProcess child_;
  std::optional<int> exit_code_;
};

// Starts the child. Errors: "empty command" (no log file is made),
// "agent.log: {error}" when the log file cannot be made, else the system's
// text for a failed start.
tl::expected<SubagentChild, std::string> spawn_child_process(const ChildLaunch& launch);

// Seconds since the Unix epoch with the fraction; 0 before the epoch.
double wall_clock_seconds();

// Sleeps the calling thread; a negative or not-a-number value sleeps for no
// time, and a very large one for at most a day.
void sleep_seconds(double seconds);

// The event receiver that drops every event.
void ignore_event(const base::Json& event);

// The hook set parallel dispatch is given.
struct ChildHooks {
  std::function<tl::expected<SubagentChild, std::string>(const ChildLaunch&)> spawn =
      spawn_child_process;
  std::function<double()> clock = wall_clock_seconds;
  std::function<void(double)> sleep = sleep_seconds;
  std::function<void(const base::Json&)> on_event = ignore_event;
};

}  // namespace kavrik
