#pragma once
// What a turn's shell commands and file writes did, as the integrity checks
// read it: one CommandRecord per run_bash call and per call of a writing
// file tool, in call order, and the patterns from which a shell command's
// record is filled (the "[exit N]" tag of its result and the first output
// line that reports a failure). Also the one-line excerpts of commands and
// outputs that guard texts quote.
//
// Threading: plain values and pure functions; the patterns are compiled
// once and shared read-only. Safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <base/regex.h>

namespace kavrik {

// A test on one shell command text, such as "only reads".
using CommandPredicate = std::function<bool(std::string_view command)>;

struct CommandRecord {
  // run_bash: its "command" argument. Writing tools: "<tool> <path>".
  std::string command;
  // run_bash only: the first output line that reports a failure, excerpted.
  std::optional<std::string> failure_line;
  // run_bash: the code of the result's exit tag. Writing tools: 0 when the
  // write went through, absent otherwise.
  std::optional<std::int32_t> exit_code;
  bool is_write = false;

  bool succeeded() const { return exit_code == 0; }
  friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};

// A writing record that succeeded, or a shell record with an exit code
// whose command the predicate does not call read-only.
bool may_change_files(const CommandRecord& record, const CommandPredicate& is_read_only_command);

// "^\[exit (-?\d+)\]"; group 1 is the code.
const base::Regex& exit_tag_pattern();
// The failure pattern, "^" matching at every line start.
const base::Regex& failure_line_pattern();
// A script base name (lower-cased) that names a test, check or lint run.
const base::Regex& check_script_name_pattern();

// The code of the exit tag at the start of a run_bash result (leading white
// space ignored); nullopt without a tag or when the code does not fit 32 bits.
std::optional<std::int32_t> result_exit_code(std::string_view result);

// The record of one run_bash call from its command and result text.
CommandRecord check_failure_line(std::string_view command, std::string_view result);

// The record of one call of a writing file tool.
CommandRecord command_record(std::string_view tool, std::string_view path, bool ok);

// The first line (a trailing carriage return dropped), trimmed, cut to 60
// characters with "…" added when it was longer.
std::string first_line_excerpt(std::string_view text);

// The command as guard texts quote it: a leading "cd <dir> &&" is dropped,
// then first_line_excerpt.
std::string command_excerpt(std::string_view command);

// Whether a text reports a failure: in general (empty file name), or about
// the named file (and its path, when one of at least three characters is
// given). A sentence that mentions the file with a write verb and no
// failure word near the mention answers false outright.
bool text_reports_failure(std::string_view text, std::string_view file_name,
                          std::optional<std::string_view> file_path = std::nullopt);

}  // namespace kavrik
