/*
 * Turns a web page into plain text for a reply, keeping a short excerpt in the reply and, on
 * request, the full text in a file. web_fetch_reply looks in the cache, then needs the HTML
 * parser, then fetches, checks the nesting depth and extracts the text. Each of these steps can
 * end the call with a bracketed error text and the failed mark. Only a reply that passes them all
 * reaches the cache.
 */
#include "kavrik_tools/web/web_fetch.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/web/web_cache.h"
#include "web/gumbo_document.h"

namespace kavrik {
namespace {

// Time-out of one page fetch, the whole exchange.
constexpr std::chrono::seconds kFetchPageTimeout{25};

// A matching element is dropped with its whole subtree, so links inside a nav never reach the
// text.
bool is_page_chrome(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// Saves the page; true when the whole file was written.
bool save_fetched_page(const std::filesystem::path& file, std::string_view url,
                       std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "URL: " << url << "\n\n" << text;
  // Closing flushes the buffer, so a write that fails late, as on a full disk, still shows in the
  // stream state tested next.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string html_page_text(std::string_view html) {
  return detail::page_text(detail::gumbo(), html);
}

std::string detail::page_text(const GumboLibrary& library, std::string_view html) {
  std::string joined;
  // The depth is measured on the raw text before parsing, so markup beyond the limit never reaches
  // the parser. The result is then empty, just as for a page without text.
  if (detail::html_nesting_depth(html) > detail::kMaxHtmlNesting) {
    return joined;
  }
  const detail::GumboDocument document(library, html);
  if (document.root() == nullptr) {
    return joined;
  }
  // Depth-first in document order with an explicit stack: deeply nested
  // markup cannot exhaust the call stack.
  std::vector<const GumboNode*> pending{document.root()};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      // Each text node is trimmed and joined to the last with one space, so "a" in bold followed
      // directly by "b" comes out as "a b".
      const std::string_view piece = trim_space(node->v.text.text);
      if (!piece.empty()) {
        if (!joined.empty()) {
          joined += ' ';
        }
        joined += piece;
      }
      continue;
    }
    // Comments and whitespace nodes carry no readable text. Template nodes pass because they use
    // the same element member of the union as ordinary elements.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
      continue;
    }
    if (is_page_chrome(node->v.element.tag)) {
      continue;
    }
    const GumboVector& children = node->v.element.children;
    // Children go on the stack last to first, so that the first is popped first: A, B, C are
    // pushed as C, B, A. Counting down to 1 and indexing with i - 1 keeps the unsigned counter
    // from wrapping when there are no children.
    for (unsigned i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
  return joined;
}

WebReply web_fetch_reply(const SearchClient& client, std::string_view url,
                         const FetchSaveTarget& target, std::string_view via) {
  // The key depends on the URL alone, not on target or via. A hit returns before anything is
  // fetched or saved and repeats the reply as it was stored, including its note about a saved
  // file.
  const std::string key = cache_key({"fetch", std::string(url)});
  // Only replies of pages that were read are cached.
  if (const auto cached = cache_get(client.cache_folder(), key, client.cache_clock);
      cached && cached->is_string()) {
    return {cached->get<std::string>(), false};
  }
  // Checked before the fetch, so no request is sent for a page that could not be read anyway.
  const base::Result<detail::GumboLibrary>& parser = client.html_library();
  if (!parser) {
    return {"[web_fetch error: " + parser.error().message + "]", true};
  }
  const auto page = get_page_text(client, url, kFetchPageTimeout, via);
  if (!page) {
    return {"[web_fetch error: " + page.error() + "]", true};
  }
  // page_text answers an over-deep page with an empty string; without this test it would be
  // reported as having no text content.
  if (detail::html_nesting_depth(*page) > detail::kMaxHtmlNesting) {
    return {"[web_fetch error: the page nests its markup more than " +
                std::to_string(detail::kMaxHtmlNesting) + " levels deep and was not read]",
            true};
  }
  const std::string text = detail::page_text(*parser, *page);
  if (text.empty()) {
    return {"[web_fetch error: the page has no text content]", true};
  }
  std::string reply = truncate_chars(text, kFetchExcerptChars);
  if (target.display != FetchDisplay::None) {
    const std::string name = "fetch_" + key + ".txt";
    const std::filesystem::path file = target.folder / name;
    // The note claims the full text only when it was written.
    if (save_fetched_page(file, url, text)) {
      const std::string shown =
          target.display == FetchDisplay::Relative ? "sources/" + name : file.string();
      // The size is counted in code points of the full text, not in bytes and not for the excerpt.
      reply += "\n[full text saved: " + shown + " (" + std::to_string(base::codePointCount(text)) +
               " chars). Use read_file on the relevant part when you need details.]";
    }
  }
  cache_put(client.cache_folder(), key, reply, client.cache_clock);
  return {std::move(reply), false};
}

std::string run_web_fetch(const SearchClient& client, std::string_view url,
                          const FetchSaveTarget& target, std::string_view via) {
  // The failed mark is dropped here; a caller of this form sees an error only in the bracketed
  // text.
  return web_fetch_reply(client, url, target, via).text;
}

}  // namespace kavrik
