/*
 * Decides how a finished sub-agent run went, from its exit code and from what it left in its
 * partition directory. grade_child_exit is the entry point: it tests the exit code, the agent log,
 * the audit log and the promised files in that order, and the first test that fails settles status
 * and reason. The audit log is read as JSON lines and tallied one record at a time. The checkpoint
 * yields the closing summary, whose file names are held against a walk of the directory. A file
 * that cannot be opened becomes empty text or no records rather than an error.
 */
#include "kavrik_agent/parallel/grading.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include <base/text.h>

#include "kavrik_agent/parallel/trigger.h"
#include "kavrik_conversation/text/decode.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChildTextChars = 200000;
// Caps the entries kept in a summary, not its counts, which go on past ten.
constexpr std::size_t kAuditEntries = 10;
// A child that exits non-zero with no output files and a log shorter than this is graded as a load
// failure, even without one of the phrases below.
constexpr std::size_t kShortLogChars = 4000;

// Names that never count as output, at whatever depth they occur. A run that leaves only these has
// produced nothing, which matters to both the load-failure test and the no_artifacts test. The
// comparison is exact, case included.
constexpr std::array<std::string_view, 8> kPartitionBookkeepingFiles = {"task.md",
                                                                        "todo.json",
                                                                        "agent.log",
                                                                        "audit.log",
                                                                        "task_input.txt",
                                                                        ".agent_state.json",
                                                                        ".agent_state.meta.json",
                                                                        ".qv_pending_images.json"};

// Compared as endings of lower-cased names, so entries must be lower case and keep their dot.
constexpr std::array<std::string_view, 18> kNamedOutputExtensions = {
    ".md",   ".py",  ".txt",  ".png",  ".jpg", ".jpeg", ".csv", ".json", ".docx",
    ".xlsx", ".pdf", ".html", ".yaml", ".yml", ".svg",  ".tex", ".tsv",  ".log"};

// Searched for in a lower-cased log; a phrase with a capital letter would never match.
constexpr std::array<std::string_view, 8> kModelLoadFailurePhrases = {
    "model not found", "does not exist", "failed to load", "out of memory", "oom",
    "llm runner",      "unable to load", "no such model"};

template <std::size_t N>
bool grading_listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// At most `limit` bytes of the file; none when it cannot be read. Sets
// `cut` when the file goes on past them.
std::optional<std::string> grading_read_prefix(const fs::path& path, std::size_t limit, bool& cut) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte beyond the limit tells a file of exactly that size from a longer one: with a limit of
  // 10, a 10-byte file gives 10 bytes and no cut, while an 11-byte file gives 11, sets `cut` and
  // is trimmed to 10.
  std::string bytes(limit + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(limit + 1));
  // A file shorter than the request ends with eofbit and failbit set, which is normal here; only
  // badbit stands for a real read error.
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  cut = bytes.size() > limit;
  if (cut) bytes.resize(limit);
  return bytes;
}

// A prefix cut inside a character loses that character, so that the rest
// decodes as the whole file would: a UTF-16 text (by its mark) ends on a
// whole unit and never on a lone leading surrogate, UTF-8 on a whole
// sequence.
void grading_drop_split_character(std::string& bytes) {
  const bool utf16_le = bytes.starts_with("\xFF\xFE");
  if (utf16_le || bytes.starts_with("\xFE\xFF")) {
    if (bytes.size() % 2 != 0) bytes.pop_back();
    if (bytes.size() >= 4) {
      // The high byte of the last unit is the final byte in little-endian order and the one before
      // it in big-endian. D8 to DB there means a leading surrogate whose partner lies beyond the
      // cut. Requiring 4 bytes keeps the two-byte mark itself out of the test.
      const auto high = static_cast<unsigned char>(bytes[bytes.size() - (utf16_le ? 1 : 2)]);
      if (high >= 0xD8 && high <= 0xDB) bytes.resize(bytes.size() - 2);
    }
    return;
  }
  // Back to the start of the last sequence; drop it when it is short.
  std::size_t start = bytes.size();
  // Steps back over continuation bytes until bytes[start - 1] is the lead byte. For 61 E2 82,
  // start goes from 3 to 2, the lead E2 asks for 3 bytes, only 2 are there, and the text is cut
  // back to the single byte 61.
  while (start > 0 && bytes.size() - start < 4 &&
         (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (bytes.size() - (start - 1) < length) bytes.resize(start - 1);
}

// The whole file, read in blocks rather than character by character.
std::optional<std::string> grading_read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // The size only guides the allocation. If it is unavailable or the file grows meanwhile, the
  // loop below still reads to the end.
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  std::array<char, 65536> block;
  // The last, partly filled block makes read() fail although it delivered bytes, so gcount() has
  // to be asked as well or the tail of the file would be lost.
  while (file.read(block.data(), block.size()) || file.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Any value may stand on a log line, so one that is not an object, or whose verdict is not a
// string, simply does not match.
bool grading_is_verdict(const base::Json& record, std::string_view verdict) {
  if (!record.is_object()) return false;
  const auto it = record.find("verdict");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == verdict;
}

// Calls `take` with the JSON value of each of the file's lines, as
// read_jsonl gives them, one at a time.
template <typename Take>
void grading_each_jsonl_value(const fs::path& path, Take&& take) {
  const std::optional<std::string> text = grading_read_all(path);
  // One invalid sequence anywhere makes the whole file yield nothing, whereas a line that fails to
  // parse is skipped on its own further down.
  if (!text || !base::isValidUtf8(*text)) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack its newline; then the rest is consumed entirely, which also ends the
    // loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    line = trim_space(line);
    if (line.empty()) continue;
    if (std::optional<base::Json> value = base::tryParseJson(line)) take(std::move(*value));
  }
}

// An audit summary built one record at a time: only the records that can
// still become entries are kept, as views.
class AuditTally {
 public:
  void add(const base::Json& record) {
    // Counts each value handed in, also those with another verdict or none.
    ++summary_.total;
    if (grading_is_verdict(record, "severe")) {
      ++summary_.severe;
      if (summary_.entries.size() < kAuditEntries)
        summary_.entries.push_back(audit_entry_view(record));
    } else if (grading_is_verdict(record, "deny")) {
      ++summary_.denies;
      if (denied_.size() < kAuditEntries) denied_.push_back(audit_entry_view(record));
    }
  }

  // Severe entries come first and denied ones fill the places left. With 3 severe and 12 denied
  // records, denied_ holds 10 views and 7 of them are taken, while the counts still say 3 and 12.
  // The tally is used up by this call, hence the && qualifier.
  AuditSummary finish() && {
    for (base::Json& view : denied_) {
      if (summary_.entries.size() >= kAuditEntries) break;
      summary_.entries.push_back(std::move(view));
    }
    return std::move(summary_);
  }

 private:
  AuditSummary summary_;
  std::vector<base::Json> denied_;
};

// Appends paths relative to `root`, in whatever order the directory gives them. Symbolic links are
// passed over, both files and folders, so the walk cannot loop or leave the partition through one.
// A folder that cannot be opened adds nothing.
void grading_walk(const fs::path& root, const fs::path& folder, std::vector<std::string>& files) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : entries) {
    const fs::file_status status = entry.symlink_status(ec);
    if (ec || fs::is_symlink(status)) continue;
    const std::string name = path_text(entry.path().filename());
    if (fs::is_directory(status)) {
      if (name != ".git" && name != "__pycache__") grading_walk(root, entry.path(), files);
      continue;
    }
    if (grading_listed(kPartitionBookkeepingFiles, name)) continue;
    // An empty file is no output: a child that merely created one is treated as having produced
    // none.
    const std::uintmax_t size = entry.file_size(ec);
    if (ec || size == 0) continue;
    std::string relative = path_text(entry.path().lexically_relative(root));
    // grading_named_file_present finds the last path component by '/', so the separator must be
    // the same on each platform.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    files.push_back(std::move(relative));
  }
}

// Directory order is unspecified; sorting makes the reported file list the same from run to run.
std::vector<std::string> grading_sorted_files(const fs::path& partition) {
  std::vector<std::string> files = collect_partition_files(partition);
  std::sort(files.begin(), files.end());
  return files;
}

// The summary of a finish call's arguments: "summary" of an object (a
// string as it is, any other value as compact JSON), else empty.
std::string grading_finish_summary(const base::Json& call) {
  // Arguments may arrive as an object or as a string holding JSON. Text that does not parse
  // becomes null and so gives an empty summary.
  const auto args_it = call.find("arguments");
  base::Json args = args_it == call.end() ? base::Json() : *args_it;
  if (args.is_string()) {
    args = base::tryParseJson(args.get_ref<const std::string&>()).value_or(base::Json());
  }
  if (!args.is_object()) return "";
  const auto summary = args.find("summary");
  if (summary == args.end()) return "";
  if (summary->is_string()) return summary->get<std::string>();
  return base::dumpCompact(*summary);
}

// The first finish call of a message's tool calls.
const base::Json* grading_finish_call(const base::Json& message) {
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return nullptr;
  for (const base::Json& call : *calls) {
    if (!call.is_object()) continue;
    const auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name != function->end() && name->is_string() &&
        is_tool(name->get_ref<const std::string&>(), ToolName::finish)) {
      return &*function;
    }
  }
  return nullptr;
}

bool grading_named_file_present(const fs::path& partition, std::string_view name,
                                const std::vector<std::string>& produced) {
  std::error_code ec;
  const fs::path direct = partition / std::string(name);
  const fs::file_status status = fs::symlink_status(direct, ec);
  if (!ec && fs::is_regular_file(status) && fs::file_size(direct, ec) > 0 && !ec) return true;
  // Otherwise a file of that name in any subfolder will do, regardless of case: "Report.md" is met
  // by "out/report.md".
  const std::string wanted = base::toLower(name);
  return std::any_of(produced.begin(), produced.end(), [&](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    return base::toLower(last) == wanted;
  });
}

void grading_set(ChildOutcome& outcome, ChildStatus status, std::string reason) {
  outcome.status = status;
  outcome.reason = std::move(reason);
}

}  // namespace

// Holds all values in memory at once; summarize_audit_log goes through the same reader without
// collecting them.
std::vector<base::Json> read_jsonl(const fs::path& path) {
  std::vector<base::Json> values;
  grading_each_jsonl_value(path, [&](base::Json&& value) { values.push_back(std::move(value)); });
  return values;
}

// The view has the same three keys whatever the record holds; what is absent is null, so readers
// need not test for the keys.
base::Json audit_entry_view(const base::Json& record) {
  base::Json view = base::Json::object();
  for (const char* key : {"target", "severity", "reason"}) {
    const bool has = record.is_object() && record.contains(key);
    view[key] = has ? record.at(key) : base::Json();
  }
  return view;
}

AuditSummary summarize_audit(const std::vector<base::Json>& records) {
  AuditTally tally;
  for (const base::Json& record : records) tally.add(record);
  return std::move(tally).finish();
}

AuditSummary summarize_audit_log(const fs::path& path) {
  AuditTally tally;
  grading_each_jsonl_value(path, [&](const base::Json& record) { tally.add(record); });
  return std::move(tally).finish();
}

std::string read_child_text(const fs::path& path) {
  // No character takes more than four bytes: a longer file is read only as
  // far as its first 200000 characters can reach.
  bool cut = false;
  // That makes 800004 bytes: 200000 characters of four bytes, with 4 more as room for a byte order
  // mark in front of them.
  std::optional<std::string> bytes = grading_read_prefix(path, kChildTextChars * 4 + 4, cut);
  if (!bytes) return "";
  if (cut) grading_drop_split_character(*bytes);
  return truncate_chars(decode_text_with_bom(*bytes), kChildTextChars);
}

std::vector<std::string> collect_partition_files(const fs::path& partition) {
  std::vector<std::string> files;
  grading_walk(partition, partition, files);
  return files;
}

// Searches backwards, so the latest assistant message that ends the task decides. Within one
// message the marker in the text takes precedence over a finish call. An unreadable or malformed
// checkpoint gives an empty summary, and then no files are expected by name.
std::string child_summary(const fs::path& checkpoint) {
  const std::optional<std::string> text = grading_read_all(checkpoint);
  if (!text) return "";
  const std::optional<base::Json> messages = base::tryParseJson(*text);
  if (!messages || !messages->is_array()) return "";
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    const base::Json& message = *it;
    if (!message.is_object()) continue;
    const auto role = message.find("role");
    if (role == message.end() || !role->is_string() ||
        role->get_ref<const std::string&>() != "assistant") {
      continue;
    }
    const auto content = message.find("content");
    if (content != message.end() && content->is_string()) {
      const std::string& said = content->get_ref<const std::string&>();
      const std::size_t mark = said.find("[TASK_COMPLETE]");
      if (mark != std::string::npos) {
        // 15 is the length of "[TASK_COMPLETE]"; what follows the first marker is the summary.
        return std::string(trim_space(std::string_view(said).substr(mark + 15)));
      }
    }
    if (const base::Json* finish = grading_finish_call(message)) {
      // A finish call ends the search even when its summary is empty; earlier messages are not
      // consulted.
      return grading_finish_summary(*finish);
    }
  }
  return "";
}

std::vector<std::string> named_files_in_summary(std::string_view summary) {
  std::vector<std::string> names;
  for (std::string_view name : file_name_mentions(summary)) {
    const std::string lower = base::asciiLower(name);
    const bool output =
        std::any_of(kNamedOutputExtensions.begin(), kNamedOutputExtensions.end(),
                    [&](std::string_view ending) { return lower.ends_with(ending); });
    // Keeps the order of first mention and the original spelling. Only exact repeats are dropped,
    // so "a.md" and "A.md" both stay.
    if (output && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  }
  return names;
}

// Fills `outcome` in place. Status and reason are set on each path, but files and exit_code only
// on success; on the others they keep what the caller had put there.
void grade_child_exit(ChildOutcome& outcome, const fs::path& partition, int exit_code,
                      std::uint64_t max_denies_per_child) {
  const auto read_audit = [&] { outcome.audit = summarize_audit_log(partition / "audit.log"); };
  // Has to come before the general non-zero test, which would otherwise grade a broken sandbox
  // circuit as an ordinary failure or a load failure.
  if (exit_code == 53) {
    read_audit();
    return grading_set(outcome, ChildStatus::severe,
                       "severe_violation(sub-agent sandbox circuit broken, exit 53)");
  }
  if (exit_code != 0) {
    read_audit();
    const std::string text = read_child_text(partition / "agent.log");
    const std::string log = base::toLower(text);
    const bool phrase =
        std::any_of(kModelLoadFailurePhrases.begin(), kModelLoadFailurePhrases.end(),
                    [&](std::string_view words) { return log.find(words) != std::string::npos; });
    // A missing log reads as empty text and so counts as short. Exit 1 with no files and 120
    // characters of log is a load failure; the same log beside an out.csv, with none of the
    // phrases, gives child_exit_1.
    const bool silent =
        collect_partition_files(partition).empty() && base::codePointCount(text) < kShortLogChars;
    if (phrase || silent) {
      return grading_set(outcome, ChildStatus::load_failure,
                         "child_model_load_failure(exit " + std::to_string(exit_code) + ")");
    }
    return grading_set(outcome, ChildStatus::failed, "child_exit_" + std::to_string(exit_code));
  }
  if (read_child_text(partition / "agent.log").find("TASK COMPLETE") == std::string::npos) {
    return grading_set(outcome, ChildStatus::failed,
                       "no_task_complete(the sub-agent did not finish cleanly)");
  }
  // A zero exit code does not clear the child by itself: the audit log is tallied anew, and one
  // severe record outweighs a completed task.
  read_audit();
  if (outcome.audit.severe > 0) {
    return grading_set(outcome, ChildStatus::severe,
                       "severe_violation(audit re-check found dangerous behaviour)");
  }
  // Reaching the limit already fails: with a limit of 5, 4 denies pass and 5 do not. A limit of 0
  // fails every child that gets this far.
  if (outcome.audit.denies >= max_denies_per_child) {
    return grading_set(outcome, ChildStatus::failed,
                       "too_many_denies(" + std::to_string(outcome.audit.denies) + ")");
  }
  const std::vector<std::string> named =
      named_files_in_summary(child_summary(partition / ".agent_state.json"));
  const std::vector<std::string> produced = grading_sorted_files(partition);
  // These views point into `named`, which must stay unchanged while they are in use.
  std::vector<std::string_view> missing;
  for (const std::string& name : named) {
    if (!grading_named_file_present(partition, name, produced)) missing.push_back(name);
  }
  if (!missing.empty()) {
    // The reason names at most three files. Taking the minimum matters, since resize() to a flat 3
    // would pad a shorter list with empty names.
    missing.resize(std::min<std::size_t>(missing.size(), 3));
    std::string names;
    for (std::string_view name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    return grading_set(outcome, ChildStatus::failed, "missing_artifacts(" + names + ")");
  }
  std::vector<std::string> files = grading_sorted_files(partition);
  if (files.empty()) {
    return grading_set(outcome, ChildStatus::failed,
                       "no_artifacts(the partition directory holds no output files)");
  }
  grading_set(outcome, ChildStatus::ok, "");
  outcome.files = std::move(files);
  outcome.exit_code = 0;
}

}  // namespace kavrik
