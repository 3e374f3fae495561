/*
 * Writes JSON or plain text to a file by atomic replacement, creating the parent folders first.
 * The three public writers share one helper and differ in the text they pass and in whether the
 * data is flushed to disk before the call returns.
 */
#include "kavrik_conversation/sessions/json_file.h"

#include <system_error>

#include <base/files.h>
#include <base/log.h>

namespace kavrik {

std::string pretty_json_text(const base::Json& value) { return base::dumpPretty(value, 2); }

namespace {

tl::expected<void, KernelError> write_file(const std::filesystem::path& path, std::string_view text,
                                           bool sync) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent, and there is no folder to create for it.
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return tl::unexpected(KernelError::io(parent.string(), error));
  }
  auto written = base::writeFileAtomic(path, text, {.sync = sync});
  if (!written) {
    // The detailed message goes only to the log; the caller gets the path with a general I/O
    // error.
    base::logger("kavrik.sessions")->warn("{}", written.error().message);
    return tl::unexpected(
        KernelError::io(path.string(), std::make_error_code(std::errc::io_error)));
  }
  return {};
}

}  // namespace

tl::expected<void, KernelError> write_json_atomic(const std::filesystem::path& path,
                                                  const base::Json& value) {
  return write_file(path, pretty_json_text(value), true);
}

tl::expected<void, KernelError> write_text_atomic(const std::filesystem::path& path,
                                                  std::string_view text) {
  return write_file(path, text, true);
}

// The replacement is still atomic, but a power loss may undo it, so this is for data that can be
// lost.
tl::expected<void, KernelError> write_json_unsynced(const std::filesystem::path& path,
                                                    const base::Json& value) {
  return write_file(path, pretty_json_text(value), false);
}

}  // namespace kavrik
