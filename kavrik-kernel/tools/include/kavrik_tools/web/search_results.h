#pragma once
// Reading search results out of the HTML result pages of the three search
// engines the web search asks, by fixed CSS selectors, and the query
// helpers of the search: the query-word list and the URL encoding.
//
// Threading: pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

enum class ResultLayout { Bing, DuckDuckGo, Brave };

// "duckduckgo" in the back-end URL gives DuckDuckGo, else "brave" gives
// Brave, else Bing.
ResultLayout result_layout_of(std::string_view backend_url);

// Up to max_results containers of the page, each as "• title\n  url\n
// snippet" when it yields a result.
std::vector<std::string> scrape_results(std::string_view page, ResultLayout layout,
                                        std::size_t max_results);

// The lower-cased words of the text (runs of Unicode letters and digits)
// of at least two characters, stop words left out, sorted by bytes, each
// once.
std::vector<std::string> query_words(std::string_view text);

// The lower-cased runs of Unicode letters and digits of the text, in order.
std::vector<std::string> alnum_words(std::string_view text);

// Bytes kept for ASCII letters, digits and "-._~", "+" for a space, "%XX"
// (upper-case hex) for every other byte.
std::string encode_query(std::string_view text);

// The address a DuckDuckGo result link wraps in its "uddg=" parameter
// (percent-decoded, "+" as a space, invalid UTF-8 replaced), or the link
// unchanged.
std::string unwrap_duckduckgo_link(std::string_view href);

}  // namespace kavrik
