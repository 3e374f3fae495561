/*
 * Runs one plan item as a child process and records how it ended. A worker takes outcomes from a
 * shared queue and hands each to ChildRun, which loops over attempts: make a folder with the task
 * file, spawn the child, poll it until it exits or is killed, grade it, and perhaps retry. The
 * attempt's result travels in the ChildOutcome, whose status decides about a retry and fills the
 * final progress record. Workers share the queue, the result list and the stop flags; a load
 * failure in one child raises the abort flag, so the others stop as well.
 */
#include "kavrik_agent/parallel/child_run.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {

namespace fs = std::filesystem;

namespace {

// Lower bound for the sleep between polls, so a configured interval of zero does not turn the wait
// into a busy loop.
constexpr double kShortestPollSeconds = 0.001;
constexpr double kAuditCycleFloorSeconds = 0.05;
constexpr std::size_t kEventTaskChars = 60;
constexpr std::size_t kEventReasonChars = 120;

std::string item_number(std::uint64_t index) { return fmt::format("{:02}", index + 1); }

// A decimal without exponent and without trailing zeros.
std::string plain_decimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of("eE") == std::string::npos) return text;
  // A value such as 0.00001 prints as "1e-05" at first. Seventeen fixed decimals give
  // "0.00001000000000000", and cutting the zeros leaves "0.00001".
  text = fmt::format("{:.17f}", value);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Polling cycles between two audit readings, at least 1.
std::uint64_t audit_period(const ParallelConfig& config) {
  // With an audit interval of 2 s and a poll interval of 0.5 s this is 4, so every fourth cycle
  // reads the audit log. The floor keeps a zero poll interval from dividing by zero.
  const double cycles = std::floor(config.audit_poll_interval_s /
                                   std::max(config.poll_interval_s, kAuditCycleFloorSeconds));
  // Written as a negation so that NaN, which fails every ordered comparison, also ends up as 1; a
  // period of 0 would break the modulo in watch.
  if (!(cycles >= 1)) return 1;
  // Converting a double beyond the integer's range is undefined, so huge or infinite quotients are
  // capped before the cast.
  if (cycles >= 1e18) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(cycles);
}

void set_status(ChildOutcome& outcome, ChildStatus status, std::string reason) {
  outcome.status = status;
  outcome.reason = std::move(reason);
}

// The progress record of a child; `running` for the ones sent while it runs.
base::Json progress_record(const ChildOutcome& outcome, std::uint64_t total, bool running) {
  base::Json record = {{"phase", "progress"},
                       {"index", outcome.index},
                       {"total", total},
                       {"task", truncate_chars(outcome.item.text, kEventTaskChars)}};
  if (running) {
    record["status"] = "running";
    record["denies"] = outcome.audit.denies;
    // A running child has no severe finding to report: watch kills it on the first one and does
    // not send this record.
    record["severes"] = 0;
    return record;
  }
  record["status"] = std::string(child_status_name(outcome.status));
  record["denies"] = outcome.audit.denies;
  record["severes"] = outcome.audit.severe;
  if (outcome.status != ChildStatus::ok) {
    record["reason"] = truncate_chars(outcome.reason, kEventReasonChars);
  }
  return record;
}

// The folder and task file of an attempt; the system's text on failure.
std::optional<std::string> prepare_partition(const fs::path& partition,
                                             std::string_view item_text) {
  std::error_code error;
  fs::create_directories(partition, error);
  if (error) return error.message();
  std::ofstream task(partition / "task.md", std::ios::binary | std::ios::trunc);
  const std::string text = child_task_text(item_text);
  if (task) task.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffered text, so a full disk may show only now; the stream is therefore
  // tested once more after the close.
  if (task) task.close();
  if (!task) return std::generic_category().message(errno ? errno : EIO);
  return std::nullopt;
}

// What the attempt ended in: a final status, or one that may be retried.
enum class AttemptEnd { final, retryable };

// State of one item's run over its attempts. It keeps references and a view to the caller's
// objects, so it must not outlive the call in run_child that creates it.
class ChildRun {
 public:
  ChildRun(const DispatchContext& context, ChildOutcome& outcome, const fs::path& dispatch_dir,
           std::string_view child_model, std::uint64_t depth, std::uint64_t total)
      : context_(context),
        outcome_(outcome),
        dispatch_dir_(dispatch_dir),
        child_model_(child_model),
        depth_(depth),
        total_(total) {}

  void run() {
    const double start = context_.hooks.clock();
    // Attempt 0 is the first try, so max_retries of 2 allows attempts 0, 1 and 2. The stop flags
    // are read before each one, which keeps a retry from starting after a cancel.
    for (std::uint64_t attempt = 0;; ++attempt) {
      if (context_.stopped()) {
        set_status(outcome_, ChildStatus::aborted, "aborted_by_user");
        outcome_.elapsed_s = context_.hooks.clock() - start;
        return;
      }
      outcome_.attempt = attempt;
      // A final end skips retry_allowed; a retryable one goes on only if the status the attempt
      // left behind permits it.
      if (this->attempt(attempt) == AttemptEnd::final || !retry_allowed(attempt)) break;
    }
    outcome_.elapsed_s = context_.hooks.clock() - start;
    context_.hooks.on_event(progress_record(outcome_, total_, false));
  }

 private:
  bool retry_allowed(std::uint64_t attempt) const {
    const ParallelConfig& config = context_.config;
    switch (outcome_.status) {
      case ChildStatus::severe:
        return config.retry_on_severe && attempt < config.max_retries;
      case ChildStatus::failed:
      case ChildStatus::timeout:
      case ChildStatus::aborted:
        return attempt < config.max_retries;
      default:
        return false;
    }
  }

  AttemptEnd attempt(std::uint64_t attempt) {
    // Each attempt has its own folder, so files of a failed try do not mix with those of the next.
    const fs::path partition = partition_folder(dispatch_dir_, outcome_.index, attempt);
    outcome_.partition_dir = partition;
    // Cleared so that a killed retry does not show the exit code of the attempt before it.
    outcome_.exit_code.reset();
    if (auto problem = prepare_partition(partition, outcome_.item.text)) {
      set_status(outcome_, ChildStatus::failed, "child_error(" + *problem + ")");
      return AttemptEnd::final;
    }
    ChildLaunch launch;
    launch.command = {context_.child_program,
                      "run",
                      std::string(child_model_),
                      (partition / "task.md").string(),
                      partition.string(),
                      "--session",
                      child_session_id(dispatch_dir_, outcome_.index, attempt),
                      "--new"};
    launch.env = child_environment(context_, depth_);
    launch.workdir = partition;
    launch.log_path = partition / "agent.log";
    auto child = context_.hooks.spawn(launch);
    if (!child) {
      set_status(outcome_, ChildStatus::failed, "spawn_error(" + child.error() + ")");
      return AttemptEnd::final;
    }
    // Without a code the child was killed and watch has set status and reason already, so only a
    // real exit is graded.
    if (std::optional<int> code = watch(*child, partition)) {
      outcome_.exit_code = *code;
      grade_child_exit(outcome_, partition, *code, context_.config.max_denies_per_child);
    }
    if (outcome_.status == ChildStatus::load_failure) {
      // One load failure ends the whole dispatch: the shared flag stops the other polling loops
      // and keeps workers from taking more items. The release store pairs with the acquire load in
      // stopped.
      context_.abort->store(true, std::memory_order_release);
      return AttemptEnd::final;
    }
    return AttemptEnd::retryable;
  }

  // The child's exit code once it exited; none when it was killed (the
  // outcome then holds why).
  std::optional<int> watch(SubagentChild& child, const fs::path& partition) {
    const ParallelConfig& config = context_.config;
    const double deadline = context_.hooks.clock() + config.per_task_timeout_s;
    const double poll = std::max(config.poll_interval_s, kShortestPollSeconds);
    const std::uint64_t period = audit_period(config);
    std::uint64_t cycle = 0;
    // Asking before the first sleep lets a child that exits at once return without delay. An exit
    // seen by try_wait also wins over a deadline that passed during the same sleep.
    std::optional<int> code = child.try_wait();
    while (!code) {
      if (context_.stopped()) {
        child.kill();
        set_status(outcome_, ChildStatus::aborted, "aborted_by_user");
        return std::nullopt;
      }
      if (context_.hooks.clock() > deadline) {
        child.kill();
        set_status(outcome_, ChildStatus::timeout, hard_timeout_reason(config.per_task_timeout_s));
        return std::nullopt;
      }
      // The count is raised first, so with a period of 4 the log is read on cycles 4, 8 and so on,
      // not at the start.
      if (++cycle % period == 0) {
        outcome_.audit = summarize_audit_log(partition / "audit.log");
        if (outcome_.audit.severe > 0) {
          child.kill();
          set_status(outcome_, ChildStatus::severe,
                     "severe_violation(audit found dangerous behaviour)");
          return std::nullopt;
        }
        context_.hooks.on_event(progress_record(outcome_, total_, true));
      }
      context_.hooks.sleep(poll);
      code = child.try_wait();
    }
    return code;
  }

  const DispatchContext& context_;
  ChildOutcome& outcome_;
  const fs::path& dispatch_dir_;
  std::string_view child_model_;
  std::uint64_t depth_;
  std::uint64_t total_;
};

}  // namespace

bool DispatchContext::stopped() const {
  // cancel is optional and may be null, while abort is dereferenced without a test and must be
  // set.
  return (cancel && cancel->load(std::memory_order_acquire)) ||
         abort->load(std::memory_order_acquire);
}

void ChildOutcomes::push(ChildOutcome outcome) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(std::move(outcome));
}

// The front is taken, so items start in plan order. An empty queue gives none at once instead of
// waiting, which tells a worker to leave.
std::optional<ChildOutcome> ChildOutcomes::take() {
  std::lock_guard lock(mutex_);
  if (outcomes_.empty()) return std::nullopt;
  ChildOutcome front = std::move(outcomes_.front());
  outcomes_.pop_front();
  return front;
}

std::vector<ChildOutcome> ChildOutcomes::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<ChildOutcome> all(std::make_move_iterator(outcomes_.begin()),
                                std::make_move_iterator(outcomes_.end()));
  outcomes_.clear();
  return all;
}

std::string_view child_status_name(ChildStatus status) {
  switch (status) {
    case ChildStatus::pending:
      return "pending";
    case ChildStatus::running:
      return "running";
    case ChildStatus::ok:
      return "ok";
    case ChildStatus::failed:
      return "failed";
    case ChildStatus::timeout:
      return "timeout";
    case ChildStatus::severe:
      return "severe";
    case ChildStatus::aborted:
      return "aborted";
    case ChildStatus::load_failure:
      return "load_failure";
  }
  return "failed";
}

fs::path partition_folder(const fs::path& dispatch_dir, std::uint64_t index,
                          std::uint64_t attempt) {
  // The first item gives "task01", its second attempt "task01_retry1".
  std::string name = "task" + item_number(index);
  if (attempt > 0) name += fmt::format("_retry{}", attempt);
  return dispatch_dir / name;
}

std::string child_session_id(const fs::path& dispatch_dir, std::uint64_t index,
                             std::uint64_t attempt) {
  fs::path folder = dispatch_dir;
  // A path with a trailing slash has an empty filename, so its parent is used: "out/run7/" with
  // index 2 and attempt 1 gives "disp_run7_03_r1".
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  std::string id = "disp_" + folder.filename().string() + "_" + item_number(index);
  if (attempt > 0) id += fmt::format("_r{}", attempt);
  return id;
}

std::string child_task_text(std::string_view item_text) {
  return fmt::format(
      "[simple] {}\n"
      "\n"
      "Constraints:\n"
      "- Create the output file in THIS directory only (relative path, no drive letters, no "
      "..).\n"
      "- One input/output scope, no cross-file dependencies, do not delete or overwrite "
      "anything.\n"
      "- If you cannot complete it deterministically, call finish(summary=\"FAILED: reason\").\n",
      item_text);
}

std::map<std::string, std::string> child_environment(const DispatchContext& context,
                                                     std::uint64_t depth) {
  std::map<std::string, std::string> env = context.env;
  env["AGENT_CHILD_SANDBOX"] = "1";
  env["AGENT_PARALLEL"] = "0";
  env["PELLIMAR_DEPTH"] = std::to_string(depth + 1);
  env["AGENT_CTX"] = std::to_string(context.config.child_ctx);
  env.erase("OSTRAVEL_DEPTH");
  env.erase("AGENT_STREAM");
  env.erase("AGENT_TIME_BUDGET_SEC");
  return env;
}

std::string hard_timeout_reason(double seconds) {
  // Whole seconds print without a fraction, 300 as "hard_timeout(300s)"; others go through
  // plain_decimal, 2.5 as "hard_timeout(2.5s)".
  const bool whole =
      std::isfinite(seconds) && std::trunc(seconds) == seconds && std::fabs(seconds) < 1e15;
  return "hard_timeout(" + (whole ? fmt::format("{:.0f}", seconds) : plain_decimal(seconds)) + "s)";
}

void run_child(const DispatchContext& context, ChildOutcome& outcome, const fs::path& dispatch_dir,
               std::string_view child_model, std::uint64_t depth, std::uint64_t total) {
  ChildRun(context, outcome, dispatch_dir, child_model, depth, total).run();
}

void run_child_worker(const DispatchContext& context, ChildOutcomes& queue,
                      const fs::path& dispatch_dir, std::string_view child_model,
                      std::uint64_t depth, std::uint64_t total, ChildOutcomes& results) noexcept {
  try {
    // The stop is tested before taking, so items not yet started stay in the queue, where the
    // dispatcher collects them as aborted.
    while (!context.stopped()) {
      std::optional<ChildOutcome> outcome = queue.take();
      if (!outcome) return;
      outcome->status = ChildStatus::running;
      // The inner handler turns an exception into a failed outcome, so one bad item neither loses
      // its result nor ends the worker.
      try {
        run_child(context, *outcome, dispatch_dir, child_model, depth, total);
      } catch (...) {
        set_status(*outcome, ChildStatus::failed, "child_error(panic in dispatcher)");
      }
      results.push(std::move(*outcome));
    }
  } catch (...) {
    // Only an allocation failure of the lists gets here; the dispatcher
    // reports the items it did not get back as aborted.
  }
}

}  // namespace kavrik
