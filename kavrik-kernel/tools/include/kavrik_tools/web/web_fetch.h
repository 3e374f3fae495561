#pragma once
// web_fetch: a web page as plain text for the model. Page chrome (scripts,
// styles, navigation, header, footer, noscript) is dropped, the text nodes
// are joined with single spaces, the whole text is saved to a file the model
// can read in parts, and the reply is the first 800 characters with a note
// naming that file. Replies are cached for an hour under the URL alone.
//
// Threading: free functions; several fetches may run at once on one shared
// SearchClient (the saved page and the cache file of a URL: last writer
// wins).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavrik_tools/web/search_client.h"

namespace kavrik {

// How the reply names the saved page.
enum class FetchDisplay {
  Relative,  // "sources/fetch_<key>.txt"
  FullPath,  // the folder joined with the file name
  None,      // nothing is saved and the reply has no note
};

struct FetchSaveTarget {
  std::filesystem::path folder;
  FetchDisplay display = FetchDisplay::None;
};

// Characters of the page text the reply carries.
inline constexpr std::size_t kFetchExcerptChars = 800;

// The joined text of the document's root element once every script, style,
// nav, footer, header and noscript element is removed: text nodes in
// document order, each trimmed of Unicode white space, empty ones dropped,
// joined with single spaces. Malformed HTML is read as browsers read it.
std::string html_page_text(std::string_view html);

// A reply of the web tools, and whether it reports a failure (the
// "[web_fetch error: ...]" and "[web_search error: ...]" texts).
struct WebReply {
  std::string text;
  bool failed = false;
  // A search whose engines answered without a relevant result.
  bool found_nothing = false;
};

// The reply for the URL; never fails (failures are bracketed reply texts).
// `via` is the egress label: "web_fetch", or "web_search" for a site fetch.
WebReply web_fetch_reply(const SearchClient& client, std::string_view url,
                         const FetchSaveTarget& target, std::string_view via);
// The reply's text alone.
std::string run_web_fetch(const SearchClient& client, std::string_view url,
                          const FetchSaveTarget& target, std::string_view via);

}  // namespace kavrik
