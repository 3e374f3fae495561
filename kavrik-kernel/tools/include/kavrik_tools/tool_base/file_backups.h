#pragma once
// Copies of files kept before a tool changes them, so that a bad edit or
// command can be rolled back. Without a backups folder a copy lies beside
// its file with ".bak" appended to the name; with one, copies mirror the
// working folder's layout inside it.
//
// A ".bak" file the agent did not make itself is never overwritten: the
// ledger remembers every backup this agent made, and a name that is taken
// by someone else's file moves on to "<name>.1.bak", "<name>.2.bak", ...
// Copies are byte for byte, whatever the file's encoding.
//
// Threading: plain functions over the file system; the ledger belongs to
// one agent and is used by its tool calls one at a time.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kavrik {

// The backups this agent made, as path texts.
struct BackupLedger {
  std::set<std::string> made;
};

// Where the backup of `file` goes: beside it, or mirrored into
// `backups_folder` (its file name alone when it lies outside `workdir`,
// "file" when it has none). Creates the mirrored parent folders; a failure
// there is ignored.
std::filesystem::path backup_path(const std::filesystem::path& file,
                                  const std::filesystem::path& workdir,
                                  const std::optional<std::filesystem::path>& backups_folder);

// backup_path, moved on to a numbered name while the path is taken by a file
// this agent did not make. Records the chosen path in the ledger.
std::filesystem::path claim_backup_path(const std::filesystem::path& file,
                                        const std::filesystem::path& workdir,
                                        const std::optional<std::filesystem::path>& backups_folder,
                                        BackupLedger& ledger);

// Copies `file`'s bytes to its backup. False when nothing could be copied.
bool copy_to_backup(const std::filesystem::path& file, const std::filesystem::path& backup);

// Before a command changes `file`: copies it when it is a regular file
// inside `workdir` (not the folder itself), its name is UTF-8 text, not
// hidden and not itself a backup. The file name joins `names` once. Never
// reports a failure.
void backup_before_change(const std::filesystem::path& file, const std::filesystem::path& workdir,
                          const std::optional<std::filesystem::path>& backups_folder,
                          std::vector<std::string>& names, BackupLedger& ledger);

}  // namespace kavrik
