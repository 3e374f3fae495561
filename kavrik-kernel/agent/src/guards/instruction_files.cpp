// Deliverables of a task or instruction that are missing or were written
// somewhere else, and the texts that name them.
#include <algorithm>
#include <array>
#include <set>

#include <base/text.h>

#include "kavrik_agent/guards/command_classifiers.h"
#include "kavrik_agent/guards/file_checks.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_tools/safety/command_analysis.h"

namespace kavrik {
namespace fs = std::filesystem;
namespace {

// context_holds looks each entry up as a whole, blank-delimited phrase, so two-word entries such
// as "result in" work too. One hit is enough for task_mention to call the file a deliverable, even
// when the same context also holds an input word.
constexpr std::array<std::string_view, 25> kDeliverWords = {
    "to",        "into",       "as",        "create",   "creates",  "write",     "writes",
    "save",      "saves",      "produce",   "produces", "generate", "generates", "output",
    "outputs",   "named",      "called",    "deliver",  "export",   "exports",   "store",
    "result in", "results in", "report in", "new file"};

// These count only when the context has no deliver word. A context with neither kind makes the
// file a deliverable, so a word missing here tends to add findings, not hide them.
constexpr std::array<std::string_view, 48> kInputWords = {
    "from",         "in",        "read",        "reads",      "reading",   "parse",    "parses",
    "parsing",      "load",      "loads",       "loading",    "using",     "use",      "uses",
    "given",        "input",     "inputs",      "open",       "opens",     "existing", "based on",
    "according to", "convert",   "converts",    "process",    "processes", "analyse",  "analyze",
    "summarise",    "summarize", "clean",       "merge",      "reconcile", "check",    "fix",
    "update",       "edit",      "review",      "refactor",   "rename",    "move",     "copy",
    "delete",       "run",       "contents of", "content of", "data in",   "the file"};

// Compared byte for byte with names from base_name_lower, so entries must be lower-case and carry
// no folder.
constexpr std::array<std::string_view, 3> kHarnessFiles = {"plan.md", "todo.json",
                                                           "task_input.txt"};

// Matched against the whole instruction, not the surroundings of one file. The verb group opens in
// the first literal and closes in the third, and the endings are appended to the bare verb:
// "mark", "marks", "marked", "marking".
const base::Regex& edit_verb_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"((?i)\b(tick|mark|add|append|update|edit|change|modify|write|rewrite|insert|remove)"
      R"(|delete|rename|fix|record|create|fill|replace|extend|correct|adjust|put|cross off)"
      R"(|check off)(s|ed|ing)?\b)");
  return pattern;
}

bool is_harness_file(std::string_view base) {
  return std::find(kHarnessFiles.begin(), kHarnessFiles.end(), base) != kHarnessFiles.end();
}

// The blanks around the word keep "in" from matching inside "into". They also mean that a word at
// the very edge of the context counts only if the context itself has a blank there.
template <std::size_t N>
bool context_holds(const std::string& context, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return context.find(" " + std::string(word) + " ") != std::string::npos;
  });
}

enum class Mention { none, deliverable, input_only };

// How the lower-cased task mentions the lower-cased token: as something to
// produce at some occurrence, only as an input, or not at all.
Mention task_mention(const std::string& task, const std::string& token) {
  // Searching for an empty string succeeds at position 0, so without this an empty token would
  // count as mentioned.
  if (token.empty()) return Mention::none;
  Mention mention = Mention::none;
  for (std::size_t at = task.find(token); at != std::string::npos; at = task.find(token, at + 1)) {
    const std::string context = task_context_words(task, at);
    // The first producing occurrence settles the answer; an input-like one is only remembered
    // while the search goes on. With "from" alone the result is input_only, with "from" and "save"
    // it is deliverable, and with no listed word it is deliverable.
    if (context_holds(context, kDeliverWords) || !context_holds(context, kInputWords)) {
      return Mention::deliverable;
    }
    mention = Mention::input_only;
  }
  return mention;
}

// Works on single bytes: blanks, quotes and the bytes of non-ASCII letters all end the run that
// named_directory walks back over.
bool is_dir_run_char(char c) {
  return base::isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

// The folder the instruction writes before the name ("out/" of
// "out/result.txt"), or nothing.
std::optional<std::string> named_directory(const std::string& instruction,
                                           const std::string& base) {
  // Both arguments must already be lower-case, since the search is exact. In "see out/result.txt"
  // the name is found at 8, the walk back stops at 4 after the blank, and the result is "out/".
  if (base.empty()) return std::nullopt;
  for (std::size_t at = instruction.find(base); at != std::string::npos;
       at = instruction.find(base, at + 1)) {
    // A hit at the very start, or after anything but a slash, has no folder before it. This also
    // passes over longer names such as "my-result.txt" when looking for "result.txt".
    if (at == 0 || instruction[at - 1] != '/') continue;
    std::size_t start = at;
    while (start > 0 && is_dir_run_char(instruction[start - 1])) --start;
    std::string run = instruction.substr(start, at - start);
    // These prefixes name no particular folder, so a later occurrence may still supply one.
    if (run == "./" || run == "/") continue;
    // Absolute and home folders lose their closing slashes, "/tmp/out/" becoming "/tmp/out", while
    // a relative "out/" keeps its own. The size test leaves at least one character, so "~/"
    // becomes "~".
    if (run.starts_with('/') || run.starts_with('~')) {
      while (run.size() > 1 && run.ends_with('/')) run.pop_back();
    }
    return run;
  }
  return std::nullopt;
}

// A write record is judged by its own success. Any other command counts only if it exited non-zero
// and its text has write targets, so a failed listing or test run does not qualify.
bool record_failed_to_write(const CommandRecord& record) {
  if (record.is_write) return !record.succeeded();
  return record.exit_code != 0 && !command_write_targets(record.command).empty();
}

std::vector<std::string> written_paths(const std::vector<CommandRecord>& records) {
  std::vector<std::string> paths;
  for (const CommandRecord& record : records) {
    if (!record.succeeded()) continue;
    if (record.is_write) {
      // The path of a write record is everything after the first blank, so a path that itself
      // holds blanks stays whole. A record without a blank yields no path.
      const std::size_t blank = record.command.find(' ');
      if (blank != std::string::npos) paths.push_back(record.command.substr(blank + 1));
      continue;
    }
    for (WriteTarget& target : command_write_targets(record.command)) {
      paths.push_back(std::move(target.text));
    }
  }
  return paths;
}

// The place relative to the work folder with "." and ".." applied, or
// nothing when it leaves the folder or cannot be resolved.
std::optional<std::string> place_in_workdir(std::string place, const fs::path& workdir) {
  // Backslashes become slashes first, so that the path splits into the same parts whichever
  // separator was written.
  std::replace(place.begin(), place.end(), '\\', '/');
  fs::path relative(place);
  // Absolute paths are resolved on disk, symbolic links included, and must exist; otherwise there
  // is no answer. Relative paths are handled purely as text below.
  if (relative.is_absolute()) {
    std::error_code error;
    const fs::path real = fs::canonical(relative, error);
    if (error) return std::nullopt;
    const fs::path root = fs::canonical(workdir, error);
    if (error) return std::nullopt;
    // Compares whole path components, not characters. With the root /w/job, the path
    // /w/job/out/a.txt leaves "out/a.txt", while /w/job2/a.txt differs at the second name and is
    // outside.
    auto [root_end, real_at] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (root_end != root.end()) return std::nullopt;
    relative.clear();
    for (; real_at != real.end(); ++real_at) relative /= *real_at;
  }
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    // Each ".." drops the part before it: "out/../a.txt" gives "a.txt". With nothing left to drop,
    // as in "../a.txt", the path leaves the work folder.
    if (text == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(text);
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // Lower-cased because the caller compares the result with a lower-cased token.
  return base::toLower(joined);
}

}  // namespace

// Narrows the result of named_files_missing: a file is dropped if it belongs to the harness, if
// the summary already reports failure for it, or if the task mentions it only as an input.
std::vector<std::string> task_files_missing(std::string_view task, std::string_view summary,
                                            const fs::path& workdir) {
  const std::string lower_task = base::toLower(base::repairUtf8(task));
  std::vector<std::string> kept;
  for (std::string& token : named_files_missing(task, workdir)) {
    const std::string base = base_name_lower(token);
    if (is_harness_file(base)) continue;
    if (text_reports_failure(summary, base)) continue;
    if (task_mention(lower_task, base::toLower(token)) != Mention::deliverable) continue;
    kept.push_back(std::move(token));
  }
  return kept;
}

// Gives two kinds of findings. With places, the named file exists but this turn's writes went to
// files of the same name elsewhere; without places, no successful write to that name was recorded
// at all.
std::vector<MisplacedWrite> unwritten_instruction_files(std::string_view instruction,
                                                        std::string_view summary,
                                                        const std::vector<CommandRecord>& records,
                                                        const fs::path& workdir) {
  // A summary that admits failure without naming a file cannot be matched to one token, so it
  // excuses the whole turn, but only when the records confirm a failed write.
  if (file_name_tokens(summary).empty() && text_reports_failure(summary, "") &&
      std::any_of(records.begin(), records.end(), record_failed_to_write)) {
    return {};
  }
  const std::vector<std::string> written = written_paths(records);
  const std::string lower_instruction = base::toLower(base::repairUtf8(instruction));
  const bool edit_verb = edit_verb_pattern().matches(base::repairUtf8(instruction));
  std::vector<MisplacedWrite> findings;
  // Tokens repeat when the instruction names a file twice. The comparison is case-sensitive, so
  // "A.md" and "a.md" are each examined.
  std::set<std::string> seen;
  for (const std::string& token : file_name_tokens(instruction)) {
    if (!seen.insert(token).second) continue;
    const std::string lower = base::toLower(token);
    const std::string base = base_name_lower(token);
    const std::optional<std::string> folder = named_directory(lower_instruction, base);
    if (is_harness_file(base)) continue;
    const Mention mention = task_mention(lower_instruction, lower);
    // A file named like an input still counts when the instruction has an edit verb: "fix the
    // typos in notes.md" expects notes.md to change.
    if (mention == Mention::none || (mention == Mention::input_only && !edit_verb)) continue;
    const std::optional<std::string_view> folder_view =
        folder ? std::optional<std::string_view>(*folder) : std::nullopt;
    if (text_reports_failure(summary, base, folder_view)) continue;
    std::set<std::string> places;
    for (const std::string& path : written) {
      if (base_name_lower(path) == base) places.insert(path);
    }
    std::error_code error;
    // An existing file is not enough, it must have been written this turn. For "docs/a.md" a write
    // to "./docs/a.md" resolves to the same place, whereas a write to "a.md" is reported as
    // misplaced.
    if (fs::is_regular_file(workdir / token, error)) {
      const bool same_file = std::any_of(places.begin(), places.end(), [&](const std::string& p) {
        return place_in_workdir(p, workdir) == lower;
      });
      if (!same_file) findings.push_back({token, {places.begin(), places.end()}});
      continue;
    }
    // When the file does not exist, a write to the same name in another folder is enough to keep
    // it out of the findings.
    if (places.empty()) findings.push_back({token, {}});
  }
  return findings;
}

// Every finding adds its name, but only those with places are described, joined by "; ". If none
// has places the note stays empty; otherwise its leading blank lets it follow other text directly.
NamedFileTargets named_file_targets_note(const std::vector<MisplacedWrite>& findings) {
  NamedFileTargets targets;
  std::string described;
  for (const MisplacedWrite& finding : findings) {
    targets.names.push_back(finding.name);
    if (finding.places.empty()) continue;
    if (!described.empty()) described += "; ";
    described += misplaced_write_text(finding);
  }
  if (!described.empty()) targets.note = " (" + described + ")";
  return targets;
}

// The items keep the order of the findings, and misplaced_write_text also gets those without
// places.
std::string unwritten_files_message(std::string_view prefix,
                                    const std::vector<MisplacedWrite>& findings,
                                    const fs::path& workdir) {
  std::vector<std::string> items;
  for (const MisplacedWrite& finding : findings) items.push_back(misplaced_write_text(finding));
  return "\u26a0\ufe0f " + std::string(prefix) +
         ": the instruction names these files, but nothing was written to them this turn:\n" +
         format_file_list(items) +
         "\nThe todo plan is the harness's own list, not a file. Write to the file itself with "
         "create_file, edit_file or append_file, then reply again; if it cannot or should not be "
         "written, say so and why." +
         workdir_note(workdir);
}

}  // namespace kavrik
