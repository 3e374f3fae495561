#pragma once
// Whole-file reads with a size cap, and atomic writes: a unique temporary
// file in the same folder, fsync, rename, fsync of the folder (the syncs
// can be left out). A reader sees the old file or the new one, never a
// half-written one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

struct AtomicWriteOptions {
  // Mode of the new file. When unset: the old file's mode, or 0644 (less the
  // umask) for a new file.
  std::optional<unsigned> mode;
  // Creates missing parent folders.
  bool createParents = false;
  // Syncs the new text and the folder to disk. Without it the replacement
  // is still atomic for readers and survives the writer being killed; only
  // a power loss may take it back to the old file.
  bool sync = true;
  // Called once the new text is synced and closed, right before the rename;
  // crash tests stop the writer here. Empty in production.
  std::function<void()> TEST_beforeRename;
};

// Error codes: "io" for system failures (message holds path and errno text).
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                             const AtomicWriteOptions& options = {});

// Error codes: "not_found", "too_large" (over maxBytes), "io".
Result<std::string> readFile(const std::filesystem::path& path,
                             std::uint64_t maxBytes = 64ull << 20);

}  // namespace base
