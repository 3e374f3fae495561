#pragma once
// The web tools' result cache: one small JSON file per key in the cache
// folder, {"ts":<seconds since the epoch>,"data":<answer>}, good for an
// hour. Files are never pruned; an expired one stays until its key is
// written again. Every failure is silent: a miss on reading, nothing on
// writing.
//
// Threading: free functions, safe from any thread. Files are read and
// written without locks; a reader that meets a half-written file sees a
// parse failure, that is a miss.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"

namespace kavrik {

// How long a cached answer is used, in seconds.
inline constexpr double kWebCacheLifetimeSeconds = 3600.0;

// The first 24 lower-case hexadecimal digits of the SHA-1 of the parts
// joined with "|".
std::string cache_key(const std::vector<std::string>& parts);

// The "data" value of the key's file, or none when the file is missing,
// unreadable, not JSON, or written 3600 seconds ago or earlier (a "ts" that
// is not a number counts as 0). `clock` may be null (the system clock).
std::optional<base::Json> cache_get(const std::filesystem::path& folder, std::string_view key,
                                    const base::Clock* clock = nullptr);

// Writes the text under the key, creating the folder, replacing the old file
// in place. Failures are ignored. `clock` may be null (the system clock).
void cache_put(const std::filesystem::path& folder, std::string_view key, std::string_view text,
               const base::Clock* clock = nullptr);

}  // namespace kavrik
