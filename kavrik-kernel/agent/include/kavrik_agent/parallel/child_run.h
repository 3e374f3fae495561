#pragma once
// Child runs of a dispatch: each dispatched plan item runs as a child copy
// of kavrik ("kavrik run <child model> task.md <partition> --session ...
// --new") in a partition folder of its own. A pool of worker threads takes
// the items from a shared queue; for each, run_child writes the partition's
// task file, starts the child with a sandboxed environment one level deeper,
// watches it with a hard time-out and periodic audit checks, has the
// grading judge how it ended, retries when allowed and leaves the result in
// the item's ChildOutcome. Every outside effect goes through the context's
// hooks (start, clock, sleep, events), so the logic runs without real
// processes or real time in tests.
//
// Threading: the workers of one dispatch share the context, the queue and
// the results; both lists lock inside, one item at a time. The flags are
// atomics read at the start of every attempt, in every polling cycle and by
// the worker between items. A child is always seen exited, or killed and
// reaped, before its attempt ends.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/thread_annotations.h>

#include "kavrik_agent/parallel/grading.h"
#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/process/child_hooks.h"

namespace kavrik {

// What every child run of one dispatch shares; read-only but for the abort
// flag.
struct DispatchContext {
  ParallelConfig config;
  // The program each child runs (argument 0).
  std::string child_program;
  // Start, clock, sleep and the event sink of the phase records.
  ChildHooks hooks;
  // The environment snapshot every child's environment starts from.
  std::map<std::string, std::string> env;
  // The agent's cancel flag; may be null. Only read here.
  CancelFlag cancel;
  // The dispatch's own stop: set when a child could not load its model.
  // Never null. It stops this dispatch only, never the agent's next turn.
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);

  // Either flag is set.
  bool stopped() const;
};

// A lock-protected first-in-first-out list of outcomes: the queue of
// pending items and the list of results.
class ChildOutcomes {
 public:
  void push(ChildOutcome outcome);
  // The front outcome, none when empty.
  std::optional<ChildOutcome> take();
  // Every outcome, in order; the list is empty afterwards.
  std::vector<ChildOutcome> take_all();

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::deque<ChildOutcome> outcomes_ GUARDED_BY(mutex_);
};

// "pending", "running", "ok", "failed", "timeout", "severe", "aborted",
// "load_failure".
std::string_view child_status_name(ChildStatus status);

// The partition folder and session id of an attempt: task01, task01_retry1;
// disp_<run>_01, disp_<run>_01_r1 (at least two digits: task100 for the
// hundredth item).
std::filesystem::path partition_folder(const std::filesystem::path& dispatch_dir,
                                       std::uint64_t index, std::uint64_t attempt);
std::string child_session_id(const std::filesystem::path& dispatch_dir, std::uint64_t index,
                             std::uint64_t attempt);

// The exact text of a child's task.md for an item.
std::string child_task_text(std::string_view item_text);

// The child's whole environment: the snapshot with the sandbox switched on,
// dispatching off, the depth one deeper and the child's context size; the
// parent's stream, time-budget and OSTRAVEL_DEPTH settings left out.
std::map<std::string, std::string> child_environment(const DispatchContext& context,
                                                     std::uint64_t depth);

// "hard_timeout(900s)", "hard_timeout(90.5s)".
std::string hard_timeout_reason(double seconds);

// Runs one item to its final status, retries included; fills `outcome`.
// Preconditions: the outcome's item and index are set.
void run_child(const DispatchContext& context, ChildOutcome& outcome,
               const std::filesystem::path& dispatch_dir, std::string_view child_model,
               std::uint64_t depth, std::uint64_t total);

// The body of one worker thread: takes items from `queue` until it is empty
// or a flag is set, runs each and appends it to `results`. An item whose
// run throws ends failed with "child_error(panic in dispatcher)" and the
// worker goes on. Never throws.
void run_child_worker(const DispatchContext& context, ChildOutcomes& queue,
                      const std::filesystem::path& dispatch_dir, std::string_view child_model,
                      std::uint64_t depth, std::uint64_t total, ChildOutcomes& results) noexcept;

}  // namespace kavrik
