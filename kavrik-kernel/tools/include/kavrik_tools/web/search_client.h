#pragma once
// SearchClient: what the web tools share. One per agent: the search
// back-ends, an HTTP client with a browser-like User-Agent whose every
// request and followed redirect lands in the egress log, the cache folder
// and the offline flag. get_page_text is the one request both tools make.
//
// Threading: read-only after build_search_client except the egress log
// (locks inside) and the offline flag (atomic); safe to share between the
// threads that run network tools.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

namespace detail {
struct GumboLibrary;
}

// The User-Agent of every web tool request.
inline constexpr std::string_view kWebUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
// Largest page body read; a longer one is a fetch error.
inline constexpr std::size_t kWebMaxPageBytes = 10u * 1024u * 1024u;
// How many URLs one redirect chain may request, the first included.
inline constexpr int kWebMaxChainRequests = 10;

// The search pages tried in order when AGENT_SEARCH_BACKENDS gives none.
std::vector<std::string> default_search_backends();

class SearchClient {
 public:
  SearchClient(std::filesystem::path cache_folder, std::vector<std::string> backends,
               std::shared_ptr<EgressLog> egress, std::shared_ptr<const HttpClient> http);
  SearchClient(const SearchClient&) = delete;
  SearchClient& operator=(const SearchClient&) = delete;

  const std::filesystem::path& cache_folder() const { return cache_folder_; }
  // Search URL templates; "{query}" marks where the query goes.
  const std::vector<std::string>& backends() const { return backends_; }
  EgressLog& egress() const { return *egress_; }
  const std::shared_ptr<EgressLog>& egress_log() const { return egress_; }
  const HttpClient& http() const { return *http_; }

  // While set, the network tools refuse and send nothing.
  bool offline() const { return offline_.load(); }
  void set_offline(bool offline) { offline_.store(offline); }

  // The clock of cache entries; may be null (the system clock). Must
  // outlive the client.
  const base::Clock* cache_clock = nullptr;

  // The HTML parser both tools read pages with: the process's, opened on
  // first use, or the one given to set_html_library; its load error when
  // it could not be opened.
  const base::Result<detail::GumboLibrary>& html_library() const;
  // Replaces the parser; call before the client is shared.
  void set_html_library(base::Result<detail::GumboLibrary> library);

 private:
  std::filesystem::path cache_folder_;
  std::vector<std::string> backends_;
  std::shared_ptr<EgressLog> egress_;
  std::shared_ptr<const HttpClient> http_;
  std::atomic<bool> offline_{false};
  // Null: the process's parser.
  std::shared_ptr<const base::Result<detail::GumboLibrary>> html_library_;
};

// Back-ends from AGENT_SEARCH_BACKENDS (comma-separated, blanks trimmed,
// empty entries dropped; the default list when that leaves none), cache
// folder home/"cache" (not created here). Never fails. `http_clock` may be
// null (the system clock) and must outlive the client.
std::unique_ptr<SearchClient> build_search_client(const std::filesystem::path& home,
                                                  const EnvLookup& env,
                                                  const base::Clock* http_clock = nullptr);

// One GET of the URL within `timeout` for the whole exchange. The
// destination is recorded under `via` first, for every attempt. Any status
// is a page: its body, invalid UTF-8 replaced by U+FFFD. The error is the
// HTTP client's one-line description.
tl::expected<std::string, std::string> get_page_text(const SearchClient& client,
                                                     std::string_view url,
                                                     std::chrono::milliseconds timeout,
                                                     std::string_view via);

}  // namespace kavrik
