/*
 * Judges from a shell command's text whether it may change files and, if so, passes the files it
 * names to a caller's backup step. Plain file names go first, then wildcard patterns expanded
 * against the disk. Both passes feed one list of names, which the backup step fills itself and
 * which is capped at kMaxCommandBackups. The check is textual: nothing parses shell quoting or
 * variables.
 */
#include "kavrik_tools/shell/command_backups.h"

#include <glob.h>

#include <array>

#include "base/regex.h"

namespace kavrik {
namespace {

// Plain substrings, not parsed words: `make 2>&1` counts as mutating because it holds `>`. The
// blank after `cp`, `mv` and `rm` keeps a word such as `rmdir` from matching.
constexpr std::array<std::string_view, 12> kMutatingMarkers = {
    "sed -i",   "sed --in-place",      ">",  ">>", " tee ", "cp ", "mv ", "truncate ", "dd ",
    "perl -pi", "python -m fileinput", "rm "};

// Wants a dot and an extension of 1 to 8 letters or digits: `cp src/a.txt b.txt` yields both
// paths, `Makefile` yields nothing.
const base::Regex& file_name_pattern() {
  static const base::Regex pattern =
      base::Regex::fixed(R"([A-Za-z0-9_\-./\\:~]+\.[A-Za-z0-9]{1,8})", base::Regex::Mode::Unicode);
  return pattern;
}

const base::Regex& glob_pattern() {
  static const base::Regex pattern = base::Regex::fixed(
      R"([A-Za-z0-9_\-./\\:~*?]*[*?][A-Za-z0-9_\-./\\:~*?]*)", base::Regex::Mode::Unicode);
  return pattern;
}

std::filesystem::path in_workdir(std::string_view match, const std::filesystem::path& workdir) {
  if (match.starts_with('/')) {
    return std::filesystem::path(match);
  }
  return workdir / std::filesystem::path(match);
}

std::vector<std::string> glob_paths(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t found{};
  // Without a match, or at a folder that can't be read (GLOB_ERR), the call returns non-zero and
  // the list stays empty.
  if (::glob(pattern.c_str(), GLOB_ERR | GLOB_NOSORT, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      paths.emplace_back(found.gl_pathv[i]);
    }
  }
  ::globfree(&found);
  return paths;
}

std::vector<base::RegexMatch> matches_of(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.findAll(text);
  return found ? std::move(*found) : std::vector<base::RegexMatch>();
}

}  // namespace

bool is_mutating_command(std::string_view command) {
  // The added blanks let markers with a blank at an edge match at the ends of the command, as in
  // `tee log`.
  const std::string padded = " " + std::string(command) + " ";
  for (std::string_view marker : kMutatingMarkers) {
    if (padded.find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> backup_named_files(std::string_view command,
                                            const std::filesystem::path& workdir,
                                            const BackupStep& backup) {
  std::vector<std::string> names;
  if (!is_mutating_command(command)) {
    return names;
  }
  for (const base::RegexMatch& match : matches_of(file_name_pattern(), command)) {
    // Tested before each backup because the step appends to the list itself.
    if (names.size() >= kMaxCommandBackups) {
      return names;
    }
    backup(in_workdir(match.str(), workdir), names);
  }
  for (const base::RegexMatch& match : matches_of(glob_pattern(), command)) {
    for (const std::string& path : glob_paths(in_workdir(match.str(), workdir).string())) {
      if (names.size() >= kMaxCommandBackups) {
        return names;
      }
      backup(path, names);
    }
  }
  // A single backup call may append several names, so the list can pass the cap after the last
  // check.
  if (names.size() > kMaxCommandBackups) {
    names.resize(kMaxCommandBackups);
  }
  return names;
}

}  // namespace kavrik
