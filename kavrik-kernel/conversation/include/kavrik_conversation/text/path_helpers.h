#pragma once
// How the agent sees paths: one way to make a path absolute (with ".",
// ".." and symbolic links resolved, missing parts kept as written), finding
// a program on PATH, reading an instruction file as text, and appending to
// a log file and to the decision log.
//
// Threading: plain functions without state; they touch only the file
// system (and the current folder for relative paths).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// True when a regular file (symbolic links followed; execute permission not
// looked at) of that name is in a folder of PATH. Empty entries are skipped.
bool find_on_path(std::string_view program, const EnvLookup& env = process_env());

// The path the operating system would reach, as far as it exists, then the
// rest lexically. Relative paths are taken from the current folder ("."
// when it cannot be read). Link cycles end after 40 links.
std::filesystem::path absolute_path(const std::filesystem::path& path);
// The same with an explicit current folder for relative paths.
std::filesystem::path absolute_path_in(const std::filesystem::path& current,
                                       const std::filesystem::path& path);

// absolute_path for the many paths of one check (a long shell command, a
// batch): the current folder is read once, each prefix is asked of the file
// system once (is it a symbolic link, and to what), and a path asked again
// gets its first answer. The answers are those of the file system when
// first asked, so a resolver serves one check and is then dropped.
// Use from one thread.
class PathResolver {
 public:
  // absolute_path(path); the reference stays valid while the resolver lives.
  const std::filesystem::path& absolute(const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> _current;
  std::unordered_map<std::string, std::optional<std::string>> _links;
  std::unordered_map<std::string, std::filesystem::path> _resolved;
};

// absolute_path of base joined with path, as text (invalid UTF-8 replaced).
std::string resolved_path_text(const std::filesystem::path& base,
                               const std::filesystem::path& path);

// The last normal component of a "/"-separated path text ("b" for "a/b/"
// and "a/b/."); nullopt for a root, an empty path or one ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

struct FileReadError {
  std::filesystem::path path;
  std::error_code error;
};

// The file's bytes decoded with decode_text_with_bom, or the system error
// together with the path.
tl::expected<std::string, FileReadError> read_text_file(const std::filesystem::path& path);

// Appends text to the file, creating it when missing (0666 less the umask).
// Best effort: every failure is ignored and the text is lost.
void append_to_file(const std::filesystem::path& file, std::string_view text);

// Appends the record's compact JSON and a line feed to
// <folder>/<session>.decisions.jsonl, creating what is missing (0666 less
// the umask). Best effort: every failure is ignored and the record is lost.
// A session name holding "/" or NUL, or being "", "." or "..", would name a
// file outside the folder; such a record is dropped as well.
void append_decision_line(const std::filesystem::path& folder, std::string_view session,
                          const base::Json& record);

}  // namespace kavrik
