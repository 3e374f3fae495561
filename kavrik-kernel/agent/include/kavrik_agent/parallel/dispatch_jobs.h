#pragma once
// Running a triggered dispatch: the dispatch folder under the work folder,
// the queue of child outcomes, the worker threads (at most `hard_cap` and
// the re-probed capacity), the "start" and "done" phase records, and after
// the workers the copy-back of the children's output files, the plan
// update and the one "[parallel-dispatch]" summary message for the main
// model.
//
// Threading: run_dispatch_jobs starts the workers and joins every one of
// them before it returns; no worker and no child outlives it. Everything
// after the workers runs on the caller's thread alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/parallel/child_run.h"
#include "kavrik_agent/parallel/dispatch.h"

namespace kavrik {

// What a dispatch run came to.
struct DispatchRun {
  // Every item that did not end ok, in item order, with its reason.
  std::vector<SkippedItem> fallback;
  // Every outcome, by index; empty when no child ran.
  std::vector<ChildOutcome> outcomes;
  std::uint64_t failed = 0;
  std::uint64_t severe = 0;
  double elapsed_s = 0;
  // A flag was set when the workers had ended.
  bool aborted = false;
};

// Counts the outcomes: `failed`, `severe` and the `fallback` entries (the
// reason, or the status name when it has none) from `outcomes`, in order.
// Returns the number that ended ok.
std::uint64_t count_outcomes(DispatchRun& run);

// The running program when it is kavrik itself, else the name "kavrik"
// found on the search path. A program of another name (a test binary that
// links the dispatcher) is never started as a child of itself.
std::string default_child_program();

// The context of one dispatch: the setup's settings, program, hooks,
// environment and cancel flag, the event sink left to the caller.
DispatchContext dispatch_context(const DispatchSetup& setup);

// Makes `<work>/<dispatch_dirname>/<run id>`, with "_2", "_3", ... added
// when that folder exists already. The folder, or the system's error text.
tl::expected<std::filesystem::path, std::string> make_dispatch_folder(
    const std::filesystem::path& workdir, std::string_view dirname, std::string_view run_id);

// Runs the items on children and collects their outcomes. Never fails:
// every problem ends as fallback entries.
DispatchRun run_dispatch_jobs(const DispatchContext& context, const std::vector<PlanItem>& items,
                              const std::filesystem::path& workdir, const CapacityPlanner& probe,
                              std::string_view child_model, std::uint64_t depth);

// What the copy-back of a run did.
struct CopyBack {
  // Names copied, in order, over every outcome.
  std::vector<std::string> copied;
  // One line per item: completed, conflicted or not completed.
  std::vector<std::string> results;
};

// Copies the output files of the ok outcomes into the work folder, marks
// their items done in `todo_path`, and turns an outcome with a conflict into
// a failed one (and a fallback entry of the run).
CopyBack copy_back_outputs(DispatchRun& run, const std::filesystem::path& workdir,
                           const std::filesystem::path& todo_path, bool allow_overwrite);

// Copies one regular file to `target` through a unique temporary file in the
// target's folder, synced and renamed into place. False when the source is
// not a regular file, the target or a folder on its way under `root` is a
// symbolic link, or a step fails.
bool copy_output_file(const std::filesystem::path& source, const std::filesystem::path& root,
                      const std::string& relative);

// The summary lines for the main model (none: no message is added).
std::vector<std::string> dispatch_summary_lines(const DispatchRun& run, const CopyBack& copy);

}  // namespace kavrik
