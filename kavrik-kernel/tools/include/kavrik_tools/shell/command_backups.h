#pragma once
// Backups before a shell command that looks as if it changes files: the
// mutating markers ("sed -i", ">", "mv ", "rm ", ...), then every existing
// file the command names (file names with an extension, then glob patterns
// expanded with glibc's glob), each handed to the backup step, at most 20.
//
// The backup itself belongs to the file tools; this layer takes it as a
// function so that the shell tool and the file tools share one backup rule.
//
// Threading: pure apart from the glob expansion (reads folders) and the
// backup function it calls; safe from any thread if that function is.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

inline constexpr std::size_t kMaxCommandBackups = 20;

// Backs up one path (when it exists and is a regular file) and appends the
// name it records to `names`; a path it cannot back up adds nothing.
using BackupStep =
    std::function<void(const std::filesystem::path& path, std::vector<std::string>& names)>;

// Whether the command, with one blank added at each end, contains a marker.
bool is_mutating_command(std::string_view command);

// Runs the backup step for the files a mutating command names, as described
// above; returns the recorded names (at most 20). Nothing for a command that
// is not mutating.
std::vector<std::string> backup_named_files(std::string_view command,
                                            const std::filesystem::path& workdir,
                                            const BackupStep& backup);

}  // namespace kavrik
