/*
 * Stores text replies on disk, one JSON file per key, with the write time under "ts" and the text
 * under "data". Callers turn the parts of a request into a key with cache_key, ask cache_get first
 * and hand a fresh answer to cache_put. Reading and writing both fail silently: whatever goes
 * wrong shows up only as a miss on a later read.
 */
#include "kavrik_tools/web/web_cache.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "base/files.h"
#include "base/sha1.h"

namespace kavrik {
namespace {

// Seconds since the Unix epoch, with fractions.
double web_cache_now(const base::Clock* clock) {
  const base::SystemClock system;
  const base::WallTime now = clock != nullptr ? clock->now() : system.now();
  return std::chrono::duration<double>(now.time_since_epoch()).count();
}

std::filesystem::path web_cache_file(const std::filesystem::path& folder, std::string_view key) {
  std::string name(key);
  name += ".json";
  return folder / name;
}

}  // namespace

std::string cache_key(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) {
      joined += '|';
    }
    joined += parts[i];
  }
  // The first 24 of the 40 hex digits keep 96 bits of the hash and give a name that fits any file
  // system.
  return base::sha1Hex(joined).substr(0, 24);
}

std::optional<base::Json> cache_get(const std::filesystem::path& folder, std::string_view key,
                                    const base::Clock* clock) {
  const auto text = base::readFile(web_cache_file(folder, key));
  if (!text) {
    return std::nullopt;
  }
  const std::optional<base::Json> document = base::tryParseJson(*text);
  if (!document) {
    return std::nullopt;
  }
  // An entry without a numeric "ts" keeps 0.0, the epoch, so with a present-day clock it counts as
  // long expired.
  double written = 0.0;
  if (document->is_object()) {
    const auto ts = document->find("ts");
    if (ts != document->end() && ts->is_number()) {
      written = ts->get<double>();
    }
  }
  // The negated form matters: a NaN age makes the comparison false, and the entry is then treated
  // as expired.
  if (!(web_cache_now(clock) - written < kWebCacheLifetimeSeconds)) {
    return std::nullopt;
  }
  if (!document->is_object()) {
    return std::nullopt;
  }
  const auto data = document->find("data");
  if (data == document->end()) {
    return std::nullopt;
  }
  return *data;
}

void cache_put(const std::filesystem::path& folder, std::string_view key, std::string_view text,
               const base::Clock* clock) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  base::Json entry = base::Json::object();
  const double now = web_cache_now(clock);
  // JSON has no NaN or infinity; null is read back by cache_get as a missing time.
  entry["ts"] = std::isfinite(now) ? base::Json(now) : base::Json(nullptr);
  entry["data"] = std::string(text);
  std::ofstream out(web_cache_file(folder, key), std::ios::binary | std::ios::trunc);
  out << base::dumpCompact(entry);
}

}  // namespace kavrik
