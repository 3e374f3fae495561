#pragma once
// The MCP tool manifest: the tools of every configured server, kept in two
// layers so that a turn does not start servers: a copy in memory inside the
// shared ManifestCache handle, and mcp_manifest_cache.json in the agent home,
// which other kavrik processes share. Each server's tools carry a stamp (the
// fingerprint of its entry and when it was listed); a server is listed again
// when its stamp is 300 s old (60 s after a failed listing) or its entry (or
// the program it starts) changed. Stale servers are listed on threads, at
// most eight at a time, while the caller waits.
//
// Threading: a ManifestCache is shared by an agent's threads. Its one mutex
// guards the remembered cache only and is never held while servers are
// listed or the file is read or written; two builds may run at once (the
// later one's result wins). Set the offline flag, lister and clock before
// sharing the handle.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/thread_annotations.h>

#include "kavrik_tools/mcp/manifest_types.h"
#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

inline constexpr std::string_view kManifestCacheFile = "mcp_manifest_cache.json";

// A server's stamp: the fingerprint of its entry when listed, and when
// (seconds since the epoch).
struct ManifestStamp {
  std::string fp;
  double ts = 0;

  bool operator==(const ManifestStamp&) const = default;
};

// The content of the cache file.
struct DiskCache {
  // The oldest stamp's time, or the build's start when there is none.
  double ts = 0;
  std::map<std::string, ServerManifest> data;
  std::map<std::string, ManifestStamp> servers;

  bool operator==(const DiskCache&) const = default;
};

// Lists one server's tools; nothing on any failure.
using McpLister = std::function<std::optional<std::vector<ListedTool>>(const ServerConfig&)>;

class ManifestCache {
 public:
  // `lister` and `now` (seconds since the epoch) may be empty: the defaults
  // are probe_mcp_server and the system clock.
  ManifestCache(std::filesystem::path file, McpServers servers, McpLister lister = {},
                std::function<double()> now = {});

  const std::filesystem::path& file() const { return file_; }
  const McpServers& servers() const { return servers_; }
  bool offline() const { return offline_; }
  void set_offline(bool offline) { offline_ = offline; }
  const McpLister& lister() const { return lister_; }
  double now() const { return now_(); }
  // The MCP client's own egress log: the HTTP servers it contacts, each
  // under "mcp:<server>". Never null; locks inside.
  const std::shared_ptr<EgressLog>& egress_log() const { return egress_; }

  std::optional<DiskCache> remembered() const;
  void remember(DiskCache cache);

 private:
  const std::filesystem::path file_;
  const McpServers servers_;
  McpLister lister_;
  std::function<double()> now_;
  bool offline_ = false;
  const std::shared_ptr<EgressLog> egress_ = std::make_shared<EgressLog>();

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<DiskCache> remembered_ GUARDED_BY(mutex_);
};

// The handle of an agent home over the configured servers; reads nothing.
std::shared_ptr<ManifestCache> open_manifest_cache(const std::filesystem::path& agent_home,
                                                   McpServers servers);

// The manifest of the configured servers that have a command or a url,
// listing the stale ones (all with force) and updating both layers. Never
// fails: a server that cannot be listed keeps its earlier tools (or has none).
McpManifest build_mcp_manifest(ManifestCache& cache, bool force);

// True when the cache has tools and a stamp for the server, the stamp's
// fingerprint matches and it is younger than max_age seconds at `now`.
bool is_server_fresh(const DiskCache& cache, const std::string& name, const std::string& fp,
                     double now, double max_age);

// The category names of the words as parse_tool_category reads them
// (trimmed, any ASCII letter case), unknown words and repeats dropped, order
// kept.
std::vector<std::string> normalize_categories(const std::vector<std::string>& words);

// The file's text: one line, keys in their fixed order, no blanks.
std::string serialize_disk_cache(const DiskCache& cache);
// The file read back; nothing when anything is wrong (a key twice, a missing
// required key, a wrong type, a number that is not finite, trailing text).
// Records may also be arrays of their values in key order.
std::optional<DiskCache> parse_disk_cache(std::string_view text);

// True when the URL's host is this machine: localhost (any case), 127.x.y.z,
// 0.0.0.0, ::1 or ::. The URL is read as the egress log reads it
// (parse_url_lenient: blanks around it ignored, no "://" means http); one
// that cannot be parsed is not local.
bool url_host_is_local(const std::string& url);

}  // namespace kavrik
