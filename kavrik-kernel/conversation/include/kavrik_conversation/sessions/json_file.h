#pragma once
// The kernel's way of writing a JSON file: pretty-printed with two-space
// indentation and no final line break, missing parent folders created, and
// published whole through base's atomic write (a unique temporary file in
// the same folder, fsync, rename), so a reader sees the old file or the new
// one and two writers never publish a mixed file.
//
// Threading: safe from any thread; concurrent writers of one path each
// publish a whole file and the last rename wins.
#include <filesystem>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// Fails with KernelError Io naming the parent folder (cannot be created) or
// the target (cannot be written or renamed into place).
tl::expected<void, KernelError> write_json_atomic(const std::filesystem::path& path,
                                                  const base::Json& value);

// write_json_atomic for a text that is already serialised.
tl::expected<void, KernelError> write_text_atomic(const std::filesystem::path& path,
                                                  std::string_view text);

// write_json_atomic without the syncs to disk: still whole for readers and
// for a writer that is killed, but a power loss may take the file back to
// its old text. For files that nothing needs after such a loss: caches, and
// counts of files that are not synced either.
tl::expected<void, KernelError> write_json_unsynced(const std::filesystem::path& path,
                                                    const base::Json& value);

// The pretty text write_json_atomic writes.
std::string pretty_json_text(const base::Json& value);

}  // namespace kavrik
