#pragma once
// How the safety checks read a shell command line without running it:
// which program each piece runs once wrappers such as sudo are looked
// through, which files it writes (redirections, copy and move destinations,
// tee), what a recursive delete targets, which paths an interpreter's inline
// code names, how in-bounds paths are masked before boundary patterns are
// applied, whether a file name is source code, and the normal form of a
// command for rule matching.
//
// The reading is textual on purpose: words are split at white space, quotes
// are only trimmed from word ends, and nothing is expanded except home
// paths. Commands that are not valid UTF-8 are read with replacement
// characters; positions then refer to that repaired text.
//
// Threading: pure functions; the regular expressions are compiled once and
// shared read-only. Safe from any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_conversation/text/path_helpers.h"

namespace kavrik {

// A file a command writes: the byte position at which its segment (or
// redirection target) starts, and the target text without its quotes.
struct WriteTarget {
  std::size_t position = 0;
  std::string text;
  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};

// The program a segment runs and the words after it joined by single blanks.
struct ResolvedProgram {
  std::string program;
  std::string rest;
  friend bool operator==(const ResolvedProgram&, const ResolvedProgram&) = default;
};

// Quotes trimmed from both ends, then the part after the last "/" or "\".
std::string unquoted_base_name(std::string_view word);

// NAME=value with NAME of ASCII letters, digits and "_" (at least one).
bool is_env_assignment(std::string_view word);

// The program of one segment after environment assignments and wrappers
// (sudo, env, nice, sh, ...) with their arguments. nullopt for a comment,
// an empty segment or a wrapper with nothing to run.
std::optional<ResolvedProgram> resolve_program(std::string_view segment);

// Redirection targets first, then the destinations of tee, cp, mv, ln,
// rsync and install, in order of appearance.
std::vector<WriteTarget> command_write_targets(std::string_view command);

// The targets of a recursive delete: every word from `text` on that is not
// one of the (lower-case) command names, an option, a "/x" switch or a bare
// drive. Runs across separators to the end of the text.
std::vector<std::string> recursive_delete_targets(std::string_view text,
                                                  const std::vector<std::string>& names);

// Absolute and home paths named in the inline code (-c, -e, heredocs,
// stdin scripts) of interpreters.
std::vector<WriteTarget> interpreter_code_paths(std::string_view command);

// The command with every in-bounds absolute or home path replaced by ".".
std::string mask_in_bounds_paths(std::string_view command, const std::filesystem::path& workdir,
                                 const std::vector<std::string>& allowed,
                                 const EnvLookup& env = process_env());
std::string mask_in_bounds_paths(PathResolver& paths, std::string_view command,
                                 const std::filesystem::path& workdir,
                                 const std::vector<std::string>& allowed, const EnvLookup& env);

// The lower-cased program name of every piece cut at line feeds, ";", "|"
// and "&".
std::vector<std::string> segment_programs(std::string_view command);

// True when the file name's extension is one of the source-code extensions.
bool is_code_file(std::string_view path);

// Redirection, Out-File and tee targets as the child gate reads them, null
// devices left out.
std::vector<std::string> redirect_targets(std::string_view command);

// Lower-cased with quotes, carets and backquotes gone and white space runs
// folded to one blank: the form the child gate's rules are matched against.
std::string normalize_quotes(std::string_view command);

}  // namespace kavrik
