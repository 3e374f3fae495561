/*
 * Picks a path for a file's backup and copies the file there before it is changed.
 * backup_before_change runs the sequence: it filters out files that get no backup, claims a path,
 * copies, and notes the file's name. The caller's ledger remembers claimed paths, so a second
 * backup under the same ledger reuses its own path, while a backup found on disk but not in the
 * ledger is left alone.
 */
#include "kavrik_tools/tool_base/file_backups.h"

#include <algorithm>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/safety/path_access.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// The file's path relative to the folder; none when it lies outside.
std::optional<fs::path> relative_inside(const fs::path& file, const fs::path& folder) {
  // Whole components are compared, not characters, so /a/bc does not count as inside /a/b. Empty
  // components, such as the one a trailing slash gives, are skipped on both sides.
  auto file_part = file.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) {
      continue;
    }
    while (file_part != file.end() && file_part->empty()) {
      ++file_part;
    }
    if (file_part == file.end() || *file_part != part) {
      return std::nullopt;
    }
    ++file_part;
  }
  fs::path rest;
  for (; file_part != file.end(); ++file_part) {
    if (!file_part->empty()) {
      rest /= *file_part;
    }
  }
  return rest;
}

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

}  // namespace

fs::path backup_path(const fs::path& file, const fs::path& workdir,
                     const std::optional<fs::path>& backups_folder) {
  if (!backups_folder) {
    return with_suffix(file, ".bak");
  }
  std::optional<fs::path> relative = relative_inside(file, workdir);
  if (!relative || relative->empty()) {
    relative = file.filename().empty() ? fs::path("file") : file.filename();
  }
  const fs::path backup = with_suffix(*backups_folder / *relative, ".bak");
  // A failure here is not reported; copying into the missing folder then fails and copy_to_backup
  // returns false.
  std::error_code ignored;
  fs::create_directories(backup.parent_path(), ignored);
  return backup;
}

fs::path claim_backup_path(const fs::path& file, const fs::path& workdir,
                           const std::optional<fs::path>& backups_folder, BackupLedger& ledger) {
  const fs::path plain = backup_path(file, workdir, backups_folder);
  fs::path candidate = plain;
  for (int number = 1;; ++number) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    const bool taken = fs::exists(fs::symlink_status(candidate, error));
    if (!taken || ledger.made.count(candidate.string()) > 0) {
      ledger.made.insert(candidate.string());
      return candidate;
    }
    // "<name>.bak" becomes "<name>.<n>.bak": still ends with ".bak".
    fs::path numbered = plain;
    // Only the last extension goes: a.txt.bak becomes a.txt, and then a.txt.1.bak.
    numbered.replace_extension();
    candidate = with_suffix(numbered, "." + std::to_string(number) + ".bak");
  }
}

bool copy_to_backup(const fs::path& file, const fs::path& backup) {
  std::error_code error;
  fs::copy_file(file, backup, fs::copy_options::overwrite_existing, error);
  return !error;
}

void backup_before_change(const fs::path& file, const fs::path& workdir,
                          const std::optional<fs::path>& backups_folder,
                          std::vector<std::string>& names, BackupLedger& ledger) {
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::isValidUtf8(name)) {
    return;
  }
  if (name.ends_with(".bak") || name.starts_with(".")) {
    return;
  }
  const fs::path absolute = absolute_path(file);
  const fs::path root = absolute_path(workdir);
  if (!path_is_within(absolute, root) || absolute == root) {
    return;
  }
  std::error_code error;
  if (!fs::is_regular_file(absolute, error)) {
    return;
  }
  const fs::path backup = claim_backup_path(absolute, root, backups_folder, ledger);
  if (!copy_to_backup(absolute, backup)) {
    return;
  }
  // Names are kept without their folder and once each, so x/a.txt and y/a.txt give one entry.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
}

}  // namespace kavrik
