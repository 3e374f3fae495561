/*
 * Carries out a dispatch from the conversation's side: runs the jobs, copies the children's files
 * into the work folder and reports the result. execute_parallel_dispatch buffers progress records
 * during the run and emits them afterwards, then calls copy_back_outputs, which can turn a
 * successful outcome into a failed one and so change the fallback list. The summary is built last
 * because it reads that changed run. It is appended as a user message behind a mark that keeps
 * later calls from dispatching again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kavrik_agent/parallel/dispatch_jobs.h"
#include "kavrik_agent/parallel/probe.h"
#include "kavrik_conversation/process/child_process.h"
#include "kavrik_conversation/text/event_collector.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSummaryItemChars = 120;
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr const char* kDoneNote = "done-by-subagent";
constexpr const char* kOverwriteConflict =
    "overwrite_conflict(the parent directory already has a file of that name; not overwritten by "
    "default)";

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero also counts as failure, since repeating it could loop without progress.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool copy_descriptor(int from, int to) {
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  while (true) {
    const ssize_t n = ::read(from, buffer.get(), kCopyChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, buffer.get(), static_cast<std::size_t>(n))) return false;
  }
}

// True when a folder between `root` and the target, or the target itself,
// is a symbolic link: a copy must not be led out of the work folder.
bool link_on_the_way(const fs::path& root, const fs::path& relative) {
  // For "a/b.txt" this tests root/a and then root/a/b.txt; the root itself may be a link.
  fs::path path = root;
  for (const fs::path& part : relative) {
    path /= part;
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::symlink) return true;
  }
  return false;
}

// The target exists as anything, a link (dangling or not) included.
bool target_taken(const fs::path& target) {
  std::error_code error;
  // An error other than a missing path also counts as taken, so a place that cannot be examined is
  // not seen as free.
  return fs::symlink_status(target, error).type() != fs::file_type::not_found;
}

std::string joined(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

bool copy_output_file(const fs::path& source, const fs::path& root, const std::string& relative) {
  const fs::path rel(relative);
  if (rel.is_absolute() || link_on_the_way(root, rel)) return false;
  const fs::path target = root / rel;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // O_NOFOLLOW makes the open fail if the output is itself a link. The checks below use the open
  // descriptor, so they concern the same file that is copied.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // The copy goes to a hidden temporary name in the target's folder, because rename replaces in
  // one step only within one file system. Readers see the old file or the complete new one.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) return false;
  // Permission bits are kept without setuid, setgid and sticky: 04755 becomes 0755. The sync
  // before the rename keeps a crash from leaving an empty or partial file under the final name.
  const bool written = copy_descriptor(in.get(), out.get()) &&
                       ::fchmod(out.get(), info.st_mode & 07777 & ~07000) == 0 &&
                       ::fsync(out.get()) == 0;
  out.reset();
  // rename replaces a link at the target rather than following it; the
  // check above already counted one as a conflict.
  if (!written || link_on_the_way(root, rel.parent_path()) ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the new name itself durable. The file is already in place, so a
  // failure here does not change the result.
  UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return true;
}

CopyBack copy_back_outputs(DispatchRun& run, const fs::path& workdir, const fs::path& todo_path,
                           bool allow_overwrite) {
  CopyBack copy;
  bool conflicted = false;
  for (ChildOutcome& outcome : run.outcomes) {
    if (outcome.status != ChildStatus::ok) continue;
    std::vector<std::string> copied;
    std::vector<std::string> conflicts;
    for (const std::string& name : outcome.files) {
      const fs::path target = workdir / name;
      const bool free = !target_taken(target);
      std::error_code error;
      // Even with overwriting allowed, just a regular file may be replaced; a folder or a link at
      // the target stays a conflict.
      const bool replaceable =
          allow_overwrite && fs::is_regular_file(fs::symlink_status(target, error));
      if ((free || replaceable) && copy_output_file(outcome.partition_dir / name, workdir, name)) {
        copied.push_back(name);
        // This list keeps files of an item that later fails through a conflict, so the summary
        // still names what was copied.
        copy.copied.push_back(name);
      } else {
        // A copy that fails lands here too, and one such file is enough to hand the item back.
        conflicts.push_back(name);
      }
    }
    if (conflicts.empty()) {
      copy.results.push_back(
          fmt::format("[{}] completed and copied back: {}", outcome.item.id, joined(copied)));
      (void)mark_plan_item_done(todo_path, outcome.item.id, kDoneNote);
      continue;
    }
    copy.results.push_back(
        fmt::format("[{}] some artefacts conflicted and were not overwritten: {}", outcome.item.id,
                    joined(conflicts)));
    outcome.status = ChildStatus::failed;
    outcome.reason = kOverwriteConflict;
    // The recount rebuilds the fallback from the outcomes, so it is done only after a conflict. A
    // run that never started has a fallback but no outcomes, and a recount would empty it.
    conflicted = true;
  }
  // A conflicted item is the main model's again: it joins the fallback.
  if (conflicted) count_outcomes(run);
  for (const ChildOutcome& outcome : run.outcomes) {
    if (outcome.status == ChildStatus::ok) continue;
    copy.results.push_back(fmt::format("[{}] not completed ({}: {}); the main model takes over",
                                       outcome.item.id, child_status_name(outcome.status),
                                       outcome.reason));
  }
  return copy;
}

std::vector<std::string> dispatch_summary_lines(const DispatchRun& run, const CopyBack& copy) {
  std::vector<std::string> lines;
  if (run.aborted) lines.emplace_back("Parallel dispatch was cancelled.");
  if (!copy.copied.empty()) {
    lines.emplace_back(
        "The following items were completed by parallel sub-tasks; their output files are in the "
        "current working directory (use them as they are, do not redo them):");
    for (const std::string& name : copy.copied) lines.push_back("- " + name);
  }
  if (!run.fallback.empty()) {
    lines.emplace_back(
        "The following items were not completed by their sub-tasks; do them yourself as "
        "originally planned:");
    std::vector<std::string> listed;
    for (const SkippedItem& skipped : run.fallback) {
      // An id is listed once, with the reason of its first entry.
      if (std::find(listed.begin(), listed.end(), skipped.item.id) != listed.end()) continue;
      listed.push_back(skipped.item.id);
      lines.push_back(fmt::format("- ({}) {}  [reason: {}]", skipped.item.id,
                                  truncate_chars(skipped.item.text, kSummaryItemChars),
                                  skipped.reason));
    }
  }
  // With nothing to report the list stays empty, which tells the caller to add no message.
  if (!lines.empty())
    lines.emplace_back("Check the artefacts above against your plan, then carry on.");
  return lines;
}

std::vector<Message> execute_parallel_dispatch(std::vector<Message> messages,
                                               const std::vector<PlanItem>& items,
                                               std::string_view child_model,
                                               const fs::path& workdir, const fs::path& plan_dir,
                                               std::uint64_t depth, const DispatchSetup& setup,
                                               const DispatchEmit& emit) {
  DispatchContext context = dispatch_context(setup);
  auto records = std::make_shared<SharedEventList<base::Json>>();
  context.hooks.on_event = [records](const base::Json& record) { collect_event(*records, record); };
  const CapacityPlanner probe =
      setup.probe ? setup.probe
                  : CapacityPlanner([url = setup.server_url](std::string_view model,
                                                             const ParallelConfig& settings) {
                      return probe_dispatch_capacity(system_capacity_probes(url), model, settings);
                    });
  DispatchRun run = run_dispatch_jobs(context, items, workdir, probe, child_model, depth);
  auto say = [&emit](DispatchEvent event) {
    if (emit) emit(std::move(event));
  };
  // Emitted after the workers are joined and on the calling thread, so emit is not called from
  // several threads at once.
  for (base::Json& record : records->events) say(DispatchEvent::phase(std::move(record)));

  const CopyBack copy = copy_back_outputs(run, workdir, plan_dir / "todo.json",
                                          setup.config.allow_overwrite_existing);
  if (!copy.results.empty()) {
    std::string text = fmt::format("{}", fmt::join(copy.results, "\n"));
    // Puts the results on one line: two lines "a" and "b" become "a | b". The search can resume at
    // the same place because the replacement contains no newline.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
      text.replace(at, 1, " | ");
    }
    say(DispatchEvent::line("[parallel] " + text));
  }
  const std::vector<std::string> lines = dispatch_summary_lines(run, copy);
  if (lines.empty()) return messages;
  messages.push_back(
      Message::user(fmt::format("{} {}", kParallelDispatchMark, fmt::join(lines, "\n"))));
  return messages;
}

}  // namespace kavrik
