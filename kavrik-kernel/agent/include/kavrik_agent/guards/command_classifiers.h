#pragma once
// Questions the integrity guards ask about the shell commands of a turn:
// did a command run tests or a check, could it have changed files, does a
// command line only read. Pure functions over command text: they never run
// anything to find out, and they never fail.
//
// Threading: pure functions; the patterns are compiled once and shared
// read-only. Safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

struct CommandRecord;

// Whether one simple command (no ";", "&", "|") runs tests, a linter or a
// type check: direct runners (pytest, jest, ...), tools whose subcommand
// decides (cargo test, go vet, make check, ...), package scripts (npm run
// test:unit), interpreters running a test module or a test script, and
// test scripts run directly. Wrappers (sudo, time, env, ...), launchers
// (uv run, poetry run, ...) and leading VAR=value words are looked through.
bool is_test_invocation(std::string_view command);

// The last component of a path (split at "/" and "\", trailing "/"
// ignored), ASCII lower-cased.
std::string base_name_lower(std::string_view path);

// The pieces of a command line split at newlines, "&", ";" and "|",
// trimmed, empty ones dropped.
std::vector<std::string_view> command_line_parts(std::string_view command);

// is_test_invocation of any piece of the line split at newlines, "&", ";"
// and "|".
bool is_test_command_line(std::string_view command);

// Whether a recorded shell command ran tests or a check (never a file
// tool's record).
bool is_test_command(const CommandRecord& record);

// Whether the recorded call may have changed files: a write that went
// through, or a shell command that ran to an exit status and does not only
// read.
bool call_may_change_files(const CommandRecord& record);

// Whether a path names a test or check script (by its file name), or lies
// in a test folder (tests, test, spec, specs, __tests__).
bool is_test_script_path(std::string_view path);

// Whether a command line only reads: no redirection to a file, no command
// substitution, and every piece a reading command (cat, ls, grep, sed
// without -i, find without -exec/-delete, git status/log/diff/...).
bool is_read_only_command(std::string_view command);
bool is_read_only_segment(std::string_view segment);

// Whether the words after "git branch" only list branches.
bool git_branch_args_read_only(const std::vector<std::string_view>& args);

}  // namespace kavrik
