#pragma once
// Shared pieces of the session files: file names, the name check and the
// warning logger.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <base/log.h>

#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik::detail {

// Session files above this size are not read (a conversation of images can
// be large, but not this large).
inline constexpr std::uint64_t kMaxSessionFileBytes = 1ull << 30;

using ::kavrik::session_file;

template <typename... Args>
void session_warning(fmt::format_string<Args...> format, Args&&... args) {
  base::logger("kavrik.sessions")->warn(format, std::forward<Args>(args)...);
}

// The file's text; nullopt when it is missing (silently) or cannot be read
// (with a warning naming it).
std::optional<std::string> read_session_text(const std::filesystem::path& path);

// is_valid_session_name, with a warning when it fails.
bool check_session_name(std::string_view name);

enum class MetaSync { Synced, Unsynced };

// update_session_meta for a checked name, its write synced to disk or not.
void merge_session_meta(const std::filesystem::path& folder, std::string_view name,
                        const base::Json& fields, MetaSync sync);

// append_session_transcript without the meta write: appends the lines and
// returns the "transcript_next" to store, none when the stored one stands.
// The name has been checked.
std::optional<std::size_t> append_transcript_lines(TranscriptCursor& cursor,
                                                   const std::filesystem::path& folder,
                                                   const std::string& name,
                                                   const std::vector<Message>& messages);

}  // namespace kavrik::detail
