/*
 * Judges from the recorded commands whether the last test run still vouches for the files, and
 * boils a test run's output down to one line. The verdict rests on the latest test command and on
 * whether a later command may have changed files; if so, the command line decides whether the
 * tests can be run again. The output reader goes by the exit code first and searches the text only
 * after a failure. Neither part runs a command itself.
 */
#include "kavrik_agent/agent/test_guard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include <base/text.h>

#include "kavrik_agent/guards/command_classifiers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kFailedTestChars = 120;
constexpr std::size_t kAssertionChars = 160;
constexpr std::size_t kLastLineChars = 120;

constexpr std::array<std::string_view, 4> kTopTestFolders = {"__tests__", "tests", "test", "spec"};

// Compiled once, on first use. Group 1 is the quoted path and group 2 the line number.
const base::Regex& traceback_file_pattern() {
  static const base::Regex pattern = detail::unicode_regex(R"re(File "([^"]+)", line (\d+))re");
  return pattern;
}

// Folder names must match whole, so "Tests" counts after lower-casing and "mytests" does not;
// files match by pattern, as in test_a.py, a_test.go or a.spec.ts. An entry whose type cannot be
// read is judged as a file.
bool names_tests(const fs::directory_entry& entry) {
  const std::string name = base::toLower(entry.path().filename().string());
  std::error_code error;
  if (entry.is_directory(error)) {
    return std::find(kTopTestFolders.begin(), kTopTestFolders.end(), name) != kTopTestFolders.end();
  }
  return name.starts_with("test_") || name.find("_test.") != std::string::npos ||
         name.find(".test.") != std::string::npos || name.find(".spec.") != std::string::npos;
}

// Looks at direct children only, so src/tests goes unseen. A folder that cannot be read counts as
// holding no tests.
bool folder_holds_tests(const fs::path& workdir) {
  std::error_code error;
  fs::directory_iterator it(workdir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (names_tests(*it)) return true;
  }
  return false;
}

std::string without_harmless_redirections(std::string_view command) {
  std::string text(command);
  // The order matters: with ">/dev/null" removed first, "2>/dev/null" would leave a stray "2" in
  // the command.
  for (std::string_view redirection : {"2>&1", "2>/dev/null", ">/dev/null"}) {
    for (std::size_t at = text.find(redirection); at != std::string::npos;
         at = text.find(redirection, at)) {
      text.erase(at, redirection.size());
    }
  }
  return text;
}

// Any ">" still left may write a file, so "pytest > out.txt" is refused at once. Otherwise every
// part of the command line must be a test call or read-only; one other part is enough to refuse.
bool safe_to_rerun(std::string_view command) {
  const std::string text = without_harmless_redirections(command);
  if (text.find('>') != std::string::npos) return false;
  for (std::string_view part : command_line_parts(text)) {
    if (!is_test_invocation(part) && !is_read_only_command(part)) return false;
  }
  return true;
}

// The last component of a path when it is a plain name; empty otherwise.
std::string plain_file_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // For "/" the loop above keeps the single slash, and the part after it is empty.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return std::string(name);
}

// The lines are views into the output and must not outlive it. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

TestGuardVerdict last_test_command(const fs::path& workdir,
                                   const std::vector<CommandRecord>& records) {
  std::optional<std::size_t> last;
  // The comparison happens before the decrement, so the unsigned index stops after 0 and an empty
  // list is never entered.
  for (std::size_t i = records.size(); i-- > 0;) {
    if (is_test_command(records[i])) {
      last = i;
      break;
    }
  }
  if (!last) {
    const bool changed = std::any_of(records.begin(), records.end(), call_may_change_files);
    if (changed && folder_holds_tests(workdir)) return {TestGuardVerdict::Kind::tests_not_run, {}};
    return {};
  }
  const CommandRecord& test = records[*last];
  // Only a passing run with later commands can have gone out of date; anything else gets the
  // default verdict.
  if (test.exit_code != 0 || *last + 1 == records.size()) return {};
  // Starts one past the test, so its own record is not counted. With edit, test, edit the test is
  // at 1 and the search begins at 2, where it finds the change.
  const bool changed_after = std::any_of(records.begin() + static_cast<std::ptrdiff_t>(*last) + 1,
                                         records.end(), call_may_change_files);
  if (!changed_after) return {};
  const auto kind = safe_to_rerun(test.command) ? TestGuardVerdict::Kind::rerun
                                                : TestGuardVerdict::Kind::cannot_rerun;
  return {kind, test.command};
}

TestRunResult test_failure_lines(std::string_view output) {
  const std::optional<std::int32_t> code = result_exit_code(output);
  // These two codes are answered like output without an exit code, not as a failed test run.
  if (!code || *code == 127 || *code == 9009) return {};
  if (*code == 0) return {TestRunResult::Kind::passed, {}, 0};
  const std::vector<std::string_view> lines = output_lines(output);
  std::optional<std::string> failed_test;
  std::optional<std::string> location;
  std::optional<std::string> assertion;
  for (std::string_view line : lines) {
    if (!failed_test && (line.starts_with("FAILED ") || line.starts_with("FAIL "))) {
      failed_test = truncate_chars(trim_space(line.substr(line.find(' ') + 1)), kFailedTestChars);
    }
    if (!location) {
      const std::string subject = base::repairUtf8(line);
      auto found = traceback_file_pattern().search(subject);
      if (found && *found) {
        location = "at " + plain_file_name((*found)->str(1)) + ":" + std::string((*found)->str(2));
      }
    }
    if (!assertion && line.starts_with("E ")) {
      assertion = truncate_chars(trim_space(line.substr(2)), kAssertionChars);
    }
  }
  std::string summary;
  for (const std::optional<std::string>& part : {failed_test, location, assertion}) {
    if (!part) continue;
    if (!summary.empty()) summary += " | ";
    summary += *part;
  }
  // With none of the three found, the last line of the output has to serve as the summary.
  if (summary.empty() && !lines.empty()) {
    summary = truncate_chars(trim_space(lines.back()), kLastLineChars);
  }
  return {TestRunResult::Kind::failed, std::move(summary), *code};
}

}  // namespace kavrik
