#pragma once
// web_search and web_search_multi: the web searched without an API key. The
// ordinary HTML result pages of the configured engines are requested in
// order, their results scraped by fixed selectors, results that mention no
// query word dropped, and the next engine asked when one fails, serves a bot
// challenge or has nothing relevant. Answers are cached for an hour per
// engine, query and result count. A query that is itself a site name or
// address is also fetched directly, its opening text put before the engine
// results.
//
// Threading: free functions; any number may run at once on one shared
// SearchClient. web_search_multi runs its queries on at most eight worker
// threads of its own and joins them before it answers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/web/search_client.h"
#include "kavrik_tools/web/web_fetch.h"

namespace kavrik {

// Workers of one web_search_multi call, and the most queries it takes.
inline constexpr std::size_t kSearchMultiWorkers = 8;
inline constexpr std::size_t kSearchMultiMaxQueries = 20;

// The site-like reading of a query: the URL to fetch, or none.
std::optional<std::string> site_like_url(std::string_view query);

// The whole search of one query; never fails (failures are answer texts,
// marked failed).
WebReply web_search_reply(const SearchClient& client, std::string_view query,
                          std::size_t max_results);
// The reply's text alone.
std::string run_web_search(const SearchClient& client, std::string_view query,
                           std::size_t max_results);

// Every query searched (max_results default 3), the answers in query order
// as "### Query: <q>\n<answer>" sections joined by an empty line.
std::string web_search_multi(const SearchClient& client, const std::vector<std::string>& queries,
                             std::optional<std::size_t> max_results);

}  // namespace kavrik
