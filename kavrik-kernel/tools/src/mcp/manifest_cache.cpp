/*
 * Keeps the tool listings of the configured MCP servers and asks a server again only when its
 * listing is stale or its fingerprint has changed. build_mcp_manifest tries the remembered copy,
 * then the cache file, and finally lists the stale servers in parallel batches and stores the
 * result in both places. Each server has its own stamp of fingerprint and time, so one slow or
 * changed server does not force the others to be listed. A failed listing keeps the tools known
 * before and gets an older stamp, which brings the next attempt forward.
 */
#include "kavrik_tools/mcp/manifest_cache.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include <base/files.h>
#include <base/log.h>

#include "kavrik_conversation/process/child_hooks.h"
#include "kavrik_tools/mcp/mcp_connection.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {
namespace {

// The age must be strictly below this: 299 seconds is fresh, 300 is not.
constexpr double kFreshSeconds = 300;
// A failed listing is stamped this far in the past, so it is retried after a
// minute instead of five.
constexpr double kFailedStampAge = 240;
// How long the entry of a server that is no longer configured is kept, counted from its last
// stamp.
constexpr double kPruneSeconds = 86400;
constexpr std::size_t kListingBatch = 8;

// The most specific setting wins. For categories that is the tool's short tag, then a non-empty
// list in its full tag, then the server's list, then "mcp". A short tag wins even when it is empty
// or holds only unknown words, which leaves the tool without categories.
ManifestTool manifest_tool(const ListedTool& listed, const ServerConfig& entry) {
  ManifestTool tool;
  tool.name = listed.name;
  tool.title = listed.title;
  tool.desc = listed.desc;
  // A schema that isn't an object is ignored and the default of ManifestTool stays.
  if (listed.schema.is_object()) tool.schema = listed.schema;
  const ToolTag* tag = nullptr;
  if (auto it = entry.tools.find(listed.name); it != entry.tools.end()) tag = &it->second;
  const auto* short_form = tag ? std::get_if<std::vector<std::string>>(tag) : nullptr;
  const auto* full_form = tag ? std::get_if<ToolTagFull>(tag) : nullptr;
  if (short_form != nullptr) {
    tool.categories = normalize_categories(*short_form);
  } else if (full_form != nullptr && !full_form->categories.empty()) {
    tool.categories = normalize_categories(full_form->categories);
  } else if (!entry.categories.empty()) {
    tool.categories = normalize_categories(entry.categories);
  } else {
    tool.categories = {"mcp"};
  }
  // Settled apart from the categories: a full tag may set only expose and still take its
  // categories from the server.
  if (full_form != nullptr && full_form->expose) {
    tool.expose = *full_form->expose;
  } else if (entry.expose) {
    tool.expose = *entry.expose;
  }
  return tool;
}

// Leaves out categories and expose, so that manifest_tool works them out again from the present
// configuration.
ListedTool listed_again(const ManifestTool& tool) {
  return ListedTool{tool.name, tool.title, tool.desc, tool.schema};
}

// Restricts the answer to the listed servers; the cache may also hold recently removed ones. A
// listed server without data is simply absent.
McpManifest manifest_from(const DiskCache& cache, const std::vector<ServerFingerprint>& listed) {
  McpManifest manifest;
  for (const ServerFingerprint& server : listed) {
    if (auto it = cache.data.find(server.name); it != cache.data.end()) {
      manifest[server.name] = it->second;
    }
  }
  return manifest;
}

// True for an empty list, so with no servers configured a remembered or readable cache is answered
// without any listing.
bool all_fresh(const DiskCache& cache, const std::vector<ServerFingerprint>& listed, double now) {
  return std::all_of(listed.begin(), listed.end(), [&](const ServerFingerprint& server) {
    return is_server_fresh(cache, server.name, server.fp, now, kFreshSeconds);
  });
}

// Brings category words from the file into the same form as freshly built ones, dropping unknown
// words and repeats.
void normalize_file_categories(DiskCache& cache) {
  for (auto& [name, server] : cache.data) {
    server.categories = normalize_categories(server.categories);
    for (ManifestTool& tool : server.tools) tool.categories = normalize_categories(tool.categories);
  }
}

// Lists the chosen servers, at most eight at a time; a thread that throws
// counts as a failed listing.
std::vector<std::optional<std::vector<ListedTool>>> list_servers(
    const ManifestCache& cache, const std::vector<const ServerFingerprint*>& chosen) {
  // Sized in full before any thread starts, since the threads hold references to its elements and
  // growth would invalidate them.
  std::vector<std::optional<std::vector<ListedTool>>> results(chosen.size());
  for (std::size_t start = 0; start < chosen.size(); start += kListingBatch) {
    std::vector<std::thread> threads;
    const std::size_t end = std::min(chosen.size(), start + kListingBatch);
    for (std::size_t i = start; i < end; ++i) {
      const ServerConfig& entry = chosen[i]->config;
      // The slot stays empty, so while offline a remote server is treated like a failed listing
      // and keeps its old tools.
      if (cache.offline() && entry.url && !url_host_is_local(*entry.url)) continue;
      if (entry.url) {
        record_egress_destination(*cache.egress_log(), *entry.url, "mcp:" + chosen[i]->name);
      }
      // Each thread writes only its own slot, so the results need no lock. The lister may run on
      // up to eight threads at once and must allow that.
      threads.emplace_back([&cache, &entry, &slot = results[i]] {
        try {
          slot = cache.lister()(entry);
        } catch (...) {
          // An exception leaving a thread's function would end the whole process.
          slot.reset();
        }
      });
    }
    // The next batch waits for the slowest server of this one: 20 servers run as 8, 8 and 4.
    for (std::thread& thread : threads) thread.join();
  }
  return results;
}

// Configured servers stay whatever their age. Others need a stamp younger than a day; without a
// stamp, or with one that is not a number, the comparison fails and they go.
void prune(DiskCache& cache, const McpServers& configured, double now) {
  auto keep = [&](const std::string& name) {
    if (configured.count(name) != 0) return true;
    auto stamp = cache.servers.find(name);
    return stamp != cache.servers.end() && now - stamp->second.ts < kPruneSeconds;
  };
  std::erase_if(cache.data, [&](const auto& item) { return !keep(item.first); });
  std::erase_if(cache.servers, [&](const auto& item) { return !keep(item.first); });
}

// A failed write is only logged, because the manifest is already in memory and the caller can go
// on.
void write_cache_file(const std::filesystem::path& file, const DiskCache& cache) {
  base::AtomicWriteOptions options;
  options.createParents = true;
  auto written = base::writeFileAtomic(file, serialize_disk_cache(cache), options);
  if (!written) base::logger("kavrik.mcp")->debug("manifest cache not written: {}", file.string());
}

}  // namespace

// An empty lister or clock is replaced by the real one: probing the server, and wall-clock
// seconds.
ManifestCache::ManifestCache(std::filesystem::path file, McpServers servers, McpLister lister,
                             std::function<double()> now)
    : file_(std::move(file)),
      servers_(std::move(servers)),
      lister_(lister ? std::move(lister) : McpLister([](const ServerConfig& entry) {
        return probe_mcp_server(entry);
      })),
      now_(now ? std::move(now) : std::function<double()>(wall_clock_seconds)) {}

// Hands out a copy, so the caller can read it after the lock is released. The lock covers single
// reads and writes only, not a whole build with its listings.
std::optional<DiskCache> ManifestCache::remembered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remembered_;
}

void ManifestCache::remember(DiskCache cache) {
  std::lock_guard<std::mutex> lock(mutex_);
  remembered_ = std::move(cache);
}

std::shared_ptr<ManifestCache> open_manifest_cache(const std::filesystem::path& agent_home,
                                                   McpServers servers) {
  return std::make_shared<ManifestCache>(agent_home / kManifestCacheFile, std::move(servers));
}

// Needs data, a stamp, the same fingerprint and a small enough age; a changed fingerprint makes a
// listing stale at once.
bool is_server_fresh(const DiskCache& cache, const std::string& name, const std::string& fp,
                     double now, double max_age) {
  auto stamp = cache.servers.find(name);
  if (cache.data.count(name) == 0 || stamp == cache.servers.end()) return false;
  return stamp->second.fp == fp && now - stamp->second.ts < max_age;
}

// The order of first appearance is kept. Repeats are found by the category's own word, so two
// inputs read as the same category give one entry. The result can be empty.
std::vector<std::string> normalize_categories(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    auto category = parse_tool_category(word);
    if (!category) continue;
    const std::string_view name = tool_category_word(*category);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  return out;
}

McpManifest build_mcp_manifest(ManifestCache& cache, bool force) {
  // A clock value below zero, or one that is not a number, becomes 0.
  const double start = std::max(0.0, cache.now());
  const std::vector<ServerFingerprint> listed = server_fingerprints(cache.servers());
  std::optional<DiskCache> remembered = cache.remembered();
  if (remembered && !force && all_fresh(*remembered, listed, start)) {
    return manifest_from(*remembered, listed);
  }
  // The remembered copy is the base only when the file can't be read or parsed; otherwise the file
  // replaces it below.
  DiskCache old = remembered.value_or(DiskCache{});
  auto text = base::readFile(cache.file());
  std::optional<DiskCache> from_file = text ? parse_disk_cache(*text) : std::nullopt;
  if (from_file) {
    normalize_file_categories(*from_file);
    if (!force && all_fresh(*from_file, listed, start)) {
      cache.remember(*from_file);
      return manifest_from(*from_file, listed);
    }
    old = std::move(*from_file);
  }

  std::vector<const ServerFingerprint*> chosen;
  for (const ServerFingerprint& server : listed) {
    if (force || !is_server_fresh(old, server.name, server.fp, start, kFreshSeconds)) {
      chosen.push_back(&server);
    }
  }
  auto results = list_servers(cache, chosen);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const ServerFingerprint& server = *chosen[i];
    std::vector<ListedTool> tools;
    double stamp_time = start;
    if (results[i]) {
      tools = std::move(*results[i]);
    } else {
      // With start at 1000 the stamp is 760, which reaches the age of 300 at 1060, one minute
      // later.
      stamp_time = start - kFailedStampAge;
      if (auto it = old.data.find(server.name); it != old.data.end()) {
        for (const ManifestTool& tool : it->second.tools) tools.push_back(listed_again(tool));
      }
    }
    ServerManifest manifest;
    manifest.categories = server.config.categories.empty()
                              ? std::vector<std::string>{"mcp"}
                              : normalize_categories(server.config.categories);
    for (const ListedTool& tool : tools)
      manifest.tools.push_back(manifest_tool(tool, server.config));
    // Stored after a failure too; a server never listed before then appears with no tools.
    old.data[server.name] = std::move(manifest);
    old.servers[server.name] = ManifestStamp{server.fp, stamp_time};
  }
  prune(old, cache.servers(), start);
  old.ts = start;
  bool first = true;
  // The overall time becomes the oldest usable stamp, or stays at start when there is none.
  for (const auto& [name, stamp] : old.servers) {
    if (std::isnan(stamp.ts)) continue;
    old.ts = first ? stamp.ts : std::min(old.ts, stamp.ts);
    first = false;
  }
  cache.remember(old);
  write_cache_file(cache.file(), old);
  return manifest_from(old, listed);
}

// A URL that can't be parsed counts as not local, so offline mode refuses it.
bool url_host_is_local(const std::string& url) {
  const std::optional<EgressEntry> entry = parse_url_lenient(url, "");
  return entry && entry->local;
}

}  // namespace kavrik
