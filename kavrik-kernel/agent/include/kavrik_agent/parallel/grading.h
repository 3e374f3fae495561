#pragma once
// Judging a finished child from what it left in its partition folder: the
// audit log its sandbox wrote, its console log, its checkpoint and its
// output files. Every read tolerates absence and junk (a missing file is
// empty, a bad line is skipped); nothing here writes to the partition. The
// walk of the partition follows no symbolic link: a link is neither listed
// nor descended, and a name that is a link is no output.
//
// Threading: functions of the files they read, safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/parallel/plan_file.h"

namespace kavrik {

// What the audit log of a child says.
struct AuditSummary {
  // Up to 10 records reduced to {"target", "severity", "reason"}: the
  // severe ones in file order, then the denied ones.
  std::vector<base::Json> entries;
  // Records read, and those whose "verdict" is the string "deny" or
  // "severe".
  std::uint64_t total = 0;
  std::uint64_t denies = 0;
  std::uint64_t severe = 0;
};

enum class ChildStatus : std::uint8_t {
  pending,
  running,
  ok,
  failed,
  timeout,
  severe,
  aborted,
  load_failure
};

// How one dispatched item fared.
struct ChildOutcome {
  PlanItem item;
  std::filesystem::path partition_dir;
  // Empty when ok.
  std::string reason;
  // Output files relative to the partition, "/" separators, sorted; set
  // only when ok.
  std::vector<std::string> files;
  AuditSummary audit;
  std::optional<int> exit_code;
  std::uint64_t index = 0;
  std::uint64_t attempt = 0;
  double elapsed_s = 0;
  ChildStatus status = ChildStatus::pending;
};

// The JSON values of the file's lines (white space trimmed, empty lines
// skipped, lines that are not one JSON value skipped), in file order. A
// missing, unreadable or non-UTF-8 file gives none.
std::vector<base::Json> read_jsonl(const std::filesystem::path& path);

AuditSummary summarize_audit(const std::vector<base::Json>& records);

// summarize_audit(read_jsonl(path)), without holding every record at once.
AuditSummary summarize_audit_log(const std::filesystem::path& path);

// {"target", "severity", "reason"} of an audit record, null for a missing
// key, values copied whatever their type.
base::Json audit_entry_view(const base::Json& record);

// The file's text (byte-order marks honoured), its first 200000
// characters; empty when it cannot be read.
std::string read_child_text(const std::filesystem::path& path);

// The non-empty files under the partition as relative paths with "/"
// separators, in reading order; bookkeeping files (task.md, todo.json,
// agent.log, audit.log, ...) at any depth, .git and __pycache__ folders and
// symbolic links are left out.
std::vector<std::string> collect_partition_files(const std::filesystem::path& partition);

// The child's final answer from its checkpoint: the text after
// "[TASK_COMPLETE]" of the last assistant message that has it, or the
// summary of its finish call; empty when neither is found.
std::string child_summary(const std::filesystem::path& checkpoint);

// The output file names a summary mentions, in order of first mention, each
// once, as written.
std::vector<std::string> named_files_in_summary(std::string_view summary);

// Grades a child that exited with `exit_code`: sets the outcome's status,
// reason and audit, and on success its files and exit code.
void grade_child_exit(ChildOutcome& outcome, const std::filesystem::path& partition, int exit_code,
                      std::uint64_t max_denies_per_child);

}  // namespace kavrik
