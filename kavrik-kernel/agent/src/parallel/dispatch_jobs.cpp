/*
 * Runs a batch of plan items in child runs and returns one sorted, counted result.
 * run_dispatch_jobs asks for capacity, makes a fresh folder, fills a queue with one outcome per
 * item, lets a set of threads drain it and joins them. Afterwards it merges the finished outcomes
 * with those left in the queue, restores plan order and derives the counts and the fallback list.
 * If capacity or the folder is lacking, no child starts and all items fall back with the same
 * reason.
 */
#include "kavrik_agent/parallel/dispatch_jobs.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kavrik_agent/parallel/probe.h"
#include "kavrik_conversation/text/event_collector.h"

namespace kavrik {

namespace fs = std::filesystem;

namespace {

constexpr int kMostDispatchFolderTries = 1000;

// Local time to the second; two runs within one second get the same id and are told apart by the
// suffix that make_dispatch_folder adds.
std::string local_run_id() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, size);
}

// Every item falls back with the same reason; no child ran.
DispatchRun nothing_ran(const std::vector<PlanItem>& items, const std::string& reason) {
  DispatchRun run;
  for (const PlanItem& item : items) run.fallback.push_back(SkippedItem{item, reason});
  return run;
}

base::Json elapsed_value(double seconds) {
  // JSON has no infinity or NaN, so these become null; other values are rounded to tenths, 12.34
  // to 12.3.
  if (!std::isfinite(seconds)) return nullptr;
  return std::round(seconds * 10) / 10;
}

// Starts `count` workers and joins them. A worker that cannot be started
// is left out; with none started the caller's thread does the work.
void run_workers(std::uint64_t count, const std::function<void()>& work) {
  std::vector<std::thread> workers;
  for (std::uint64_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Threads already started must still be joined, so a failed start ends the loop instead of
      // leaving the function.
      break;
    }
  }
  if (workers.empty()) work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

std::uint64_t count_outcomes(DispatchRun& run) {
  // Starts from zero so that it can run again after statuses have changed, as copy_back_outputs
  // does on a conflict.
  run.failed = 0;
  run.severe = 0;
  run.fallback.clear();
  std::uint64_t ok = 0;
  for (const ChildOutcome& outcome : run.outcomes) {
    if (outcome.status == ChildStatus::ok) {
      ++ok;
      continue;
    }
    ++run.failed;
    if (outcome.status == ChildStatus::severe) ++run.severe;
    run.fallback.push_back(SkippedItem{
        outcome.item,
        outcome.reason.empty() ? std::string(child_status_name(outcome.status)) : outcome.reason});
  }
  return ok;
}

std::string default_child_program() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // A process whose file has another name, such as a test program, is not started as the child;
  // the bare name is used then.
  if (!error && program.filename() == "kavrik") return program.string();
  return "kavrik";
}

DispatchContext dispatch_context(const DispatchSetup& setup) {
  DispatchContext context;
  context.config = setup.config;
  context.child_program = setup.child_program.value_or(default_child_program());
  if (setup.launcher) context.hooks = *setup.launcher;
  context.env = setup.env;
  context.cancel = setup.cancel;
  return context;
}

tl::expected<fs::path, std::string> make_dispatch_folder(const fs::path& workdir,
                                                         std::string_view dirname,
                                                         std::string_view run_id) {
  const fs::path parent = workdir / dirname;
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return tl::unexpected(error.message());
  for (int n = 1; n <= kMostDispatchFolderTries; ++n) {
    fs::path folder = parent / (n == 1 ? std::string(run_id) : fmt::format("{}_{}", run_id, n));
    // Creating the folder is also the test for a free name: false without an error means it exists
    // already, so the next try adds "_2", then "_3". Two runs cannot both get the same folder.
    if (fs::create_directory(folder, error)) return folder;
    if (error) return tl::unexpected(error.message());
  }
  return tl::unexpected(std::string("no free dispatch folder name"));
}

DispatchRun run_dispatch_jobs(const DispatchContext& context, const std::vector<PlanItem>& items,
                              const fs::path& workdir, const CapacityPlanner& probe,
                              std::string_view child_model, std::uint64_t depth) {
  const double start = context.hooks.clock();
  const CapacityPlan capacity = probe(child_model, context.config);
  if (capacity.max_parallel == 0) {
    DispatchRun run = nothing_ran(items, "capacity_lost_before_spawn");
    run.elapsed_s = context.hooks.clock() - start;
    return run;
  }
  // With hard_cap 4 and room for 6 this gives 4; a hard_cap of 0 still gives one worker.
  const std::uint64_t workers =
      std::max<std::uint64_t>(1, std::min(context.config.hard_cap, capacity.max_parallel));
  auto folder = make_dispatch_folder(workdir, context.config.dispatch_dirname, local_run_id());
  if (!folder) {
    DispatchRun run = nothing_ran(items, fmt::format("dispatcher_error({})", folder.error()));
    run.elapsed_s = context.hooks.clock() - start;
    return run;
  }
  context.hooks.on_event(base::Json{{"phase", "start"},
                                    {"total", items.size()},
                                    {"model", std::string(child_model)},
                                    {"max_parallel", workers},
                                    {"run_id", folder->filename().string()}});
  ChildOutcomes queue;
  ChildOutcomes results;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ChildOutcome outcome;
    outcome.item = items[i];
    // The index names the child's folder and restores the order after the run.
    outcome.index = i;
    queue.push(std::move(outcome));
  }
  // The captured references stay valid because run_workers joins the threads before it returns.
  run_workers(workers, [&] {
    run_child_worker(context, queue, *folder, child_model, depth, items.size(), results);
  });

  DispatchRun run;
  run.outcomes = results.take_all();
  // Items still queued were never started, as happens after a stop.
  for (ChildOutcome& left : queue.take_all()) {
    left.status = ChildStatus::aborted;
    left.reason = "aborted_by_user";
    run.outcomes.push_back(std::move(left));
  }
  // Workers finish in no fixed order, so the results are put back into plan order.
  std::sort(run.outcomes.begin(), run.outcomes.end(),
            [](const ChildOutcome& a, const ChildOutcome& b) { return a.index < b.index; });
  run.aborted = context.stopped();
  // Counting follows the merge, so the items left over are in failed and fallback as well.
  const std::uint64_t ok = count_outcomes(run);
  run.elapsed_s = context.hooks.clock() - start;
  context.hooks.on_event(base::Json{{"phase", "done"},
                                    {"total", items.size()},
                                    {"ok", ok},
                                    {"failed", run.failed},
                                    {"fallback", run.fallback.size()},
                                    {"severe_violations", run.severe},
                                    {"aborted", run.aborted},
                                    {"elapsed_s", elapsed_value(run.elapsed_s)}});
  return run;
}

}  // namespace kavrik
