/*
 * Sets up the client that web searches and page fetches share, and fetches single pages through
 * it. build_search_client ties the parts together: backends from the environment, an HTTP client,
 * and one egress log that both the client and the redirect callback hold. get_page_text records
 * its URL in that log, sends the request under a time limit of its own, and returns the body as
 * valid UTF-8 or the error text.
 */
#include "kavrik_tools/web/search_client.h"

#include <utility>

#include "base/text.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "web/gumbo_library.h"

namespace kavrik {

std::vector<std::string> default_search_backends() {
  return {"https://search.brave.com/search?source=web", "https://html.duckduckgo.com/html/",
          "https://www.bing.com/search"};
}

SearchClient::SearchClient(std::filesystem::path cache_folder, std::vector<std::string> backends,
                           std::shared_ptr<EgressLog> egress,
                           std::shared_ptr<const HttpClient> http)
    : cache_folder_(std::move(cache_folder)),
      backends_(std::move(backends)),
      egress_(std::move(egress)),
      http_(std::move(http)) {}

// A library given to set_html_library takes precedence, even if it holds a load error; otherwise
// the one of the process is used, and loaded at this point if need be.
const base::Result<detail::GumboLibrary>& SearchClient::html_library() const {
  return html_library_ ? *html_library_ : detail::process_gumbo_library();
}

void SearchClient::set_html_library(base::Result<detail::GumboLibrary> library) {
  html_library_ = std::make_shared<const base::Result<detail::GumboLibrary>>(std::move(library));
}

namespace {

std::vector<std::string> search_backends_from(const EnvLookup& env) {
  std::vector<std::string> backends;
  if (env) {
    if (const auto value = env("AGENT_SEARCH_BACKENDS")) {
      std::string_view rest = *value;
      while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma, find gives npos and substr takes all that is left, so the last entry
        // needs no special case. " a, ,b" yields "a" and "b".
        const std::string_view entry = trim_space(rest.substr(0, comma));
        if (!entry.empty()) {
          backends.emplace_back(entry);
        }
        if (comma == std::string_view::npos) {
          break;
        }
        rest.remove_prefix(comma + 1);
      }
    }
  }
  // A variable that is unset, empty or made only of commas and spaces gives the defaults.
  return backends.empty() ? default_search_backends() : backends;
}

}  // namespace

std::unique_ptr<SearchClient> build_search_client(const std::filesystem::path& home,
                                                  const EnvLookup& env,
                                                  const base::Clock* http_clock) {
  auto egress = std::make_shared<EgressLog>();
  HttpClientOptions options;
  options.user_agent = std::string(kWebUserAgent);
  // The limit counts requests, and the first one is not a redirect: a chain of 6 requests would
  // allow 5 redirects.
  options.max_redirects = kWebMaxChainRequests - 1;
  options.clock = http_clock;
  // Captures the shared pointer by value, so the log lives as long as any copy of these options.
  options.on_redirect = [egress](const std::string& url) {
    record_egress_destination(*egress, url, "redirect");
  };
  // Built without loading libcurl: the first search or fetch loads it, and
  // a missing libcurl is that request's error.
  auto http = std::make_shared<const HttpClient>(std::move(options));
  return std::make_unique<SearchClient>(home / "cache", search_backends_from(env),
                                        std::move(egress), std::move(http));
}

tl::expected<std::string, std::string> get_page_text(const SearchClient& client,
                                                     std::string_view url,
                                                     std::chrono::milliseconds timeout,
                                                     std::string_view via) {
  // Recorded before sending, so a request that fails is listed too.
  record_egress_destination(client.egress(), url, via);
  // The whole exchange, redirects included, within the time-out.
  HttpClientOptions options = client.http().options();
  options.total_timeout = timeout;
  // The time limit is a client option, hence a client per call. The copied options keep the
  // redirect callback, so redirects still reach the log.
  const HttpClient timed(options);
  HttpRequest request;
  request.url = std::string(url);
  request.max_body_bytes = kWebMaxPageBytes;
  auto response = timed.send(request);
  if (!response) {
    return tl::unexpected(response.error().text);
  }
  return base::repairUtf8(response->body);
}

}  // namespace kavrik
