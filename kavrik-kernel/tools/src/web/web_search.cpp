/*
 * Answers search queries by asking the configured back-ends in order and returning the first
 * answer that has relevant results. A query that looks like a site address is also fetched
 * directly; the page's excerpt goes before the engine results, and its opening words widen the
 * relevance test. Each back-end's cached answer is looked up before that back-end is asked, and
 * failure notes are gathered for the case that none delivers. web_search_multi runs several such
 * searches on a small group of threads, which all share the same client.
 */
#include "kavrik_tools/web/web_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/web/search_results.h"
#include "kavrik_tools/web/web_cache.h"
#include "kavrik_tools/web/web_fetch.h"
#include "web/gumbo_document.h"

namespace kavrik {
namespace {

constexpr std::chrono::seconds kSearchPageTimeout{20};
constexpr std::size_t kDirectExcerptChars = 400;
constexpr std::size_t kDirectWords = 6;
constexpr std::size_t kFailureNoteChars = 80;
constexpr std::size_t kDefaultMultiResults = 3;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty text passes, which is why the port digits and the last host label get a length test of
// their own.
bool all_of_text(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

bool is_label_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; }

// Gives at least one piece, and empty pieces are kept: "a..b" at '.' yields "a", "" and "b". The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(at + 1);
  }
}

// Keeps what stands between "//" and the next slash, a port included. Without "//" the text is
// read from its start. The label serves both in failure notes and in cache keys.
std::string host_label(std::string_view backend) {
  const std::size_t slashes = backend.find("//");
  std::string_view rest = slashes == std::string_view::npos ? backend : backend.substr(slashes + 2);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string search_url(std::string_view backend, std::string_view query) {
  const std::string encoded = encode_query(query);
  std::string url(backend);
  if (url.find("{query}") != std::string::npos) {
    // The 7 is the length of "{query}". The search resumes after the inserted text, so the encoded
    // query itself is never scanned for the placeholder.
    for (std::size_t at = url.find("{query}"); at != std::string::npos;
         at = url.find("{query}", at + encoded.size())) {
      url.replace(at, 7, encoded);
    }
    return url;
  }
  // Without a placeholder the query becomes the parameter q, joined with "&" when the back-end
  // address already has a query part.
  url += url.find('?') != std::string::npos ? "&" : "?";
  return url + "q=" + encoded;
}

// Query words under 5 bytes must match exactly, so "cat" does not accept "category". Longer ones
// match when either word begins with the other: "search" accepts "searching" and the reverse. The
// result word must then have 5 bytes too, so "tests" does not accept "test".
bool word_matches(std::string_view query_word, std::string_view result_word) {
  if (query_word.size() < 5) {
    return result_word == query_word;
  }
  return result_word.starts_with(query_word) ||
         (result_word.size() > 4 && query_word.starts_with(result_word));
}

// One matching word is enough. With no query words the answer is false, so the caller has to skip
// this test for an empty list.
bool mentions_query(std::string_view result, const std::vector<std::string>& words) {
  for (const std::string& result_word : alnum_words(result)) {
    for (const std::string& query_word : words) {
      if (word_matches(query_word, result_word)) {
        return true;
      }
    }
  }
  return false;
}

struct DirectBlock {
  std::string text;
};

// Fetches a site-like query; adds the opening words of the page to the
// query words.
std::optional<DirectBlock> direct_block(const SearchClient& client, std::string_view query,
                                        std::vector<std::string>& words) {
  const std::optional<std::string> url = site_like_url(query);
  if (!url) {
    return std::nullopt;
  }
  // This goes through the page cache too, so repeating the query need not fetch the page again.
  const WebReply reply = web_fetch_reply(client, *url, FetchSaveTarget{}, "web_search");
  if (reply.failed) {
    return std::nullopt;
  }
  const std::string& answer = reply.text;
  std::string opening;
  const std::vector<std::string_view> pieces = split_space(answer);
  for (std::size_t i = 0; i < pieces.size() && i < kDirectWords; ++i) {
    opening += (i > 0 ? " " : "") + std::string(pieces[i]);
  }
  for (std::string& word : query_words(opening)) {
    // Words of one or two characters are left out, since they would match too many unrelated
    // results.
    if (base::codePointCount(word) >= 3) {
      words.push_back(std::move(word));
    }
  }
  // std::unique removes only neighbouring duplicates, so the words must be sorted first.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return DirectBlock{"\u2022 " + *url + " (fetched directly)\n  " + *url + "\n  " +
                     truncate_chars(answer, kDirectExcerptChars)};
}

std::string with_direct(const std::optional<DirectBlock>& direct, const std::string& text) {
  return direct ? direct->text + "\n" + text : text;
}

// One back-end's turn: the answer when it has relevant results, else none
// with its failure note.
struct BackendTry {
  std::optional<std::string> results;
  std::string failure;
  // True once the back-end delivered a page, even one without usable results. web_search_reply
  // uses it to tell "nothing relevant" from "no engine could be reached".
  bool page_arrived = false;
};

BackendTry try_backend(const SearchClient& client, const detail::GumboLibrary& parser,
                       const std::string& backend, std::string_view query, std::size_t max_results,
                       const std::vector<std::string>& words, const std::string& key) {
  const std::string host = host_label(backend);
  const auto page =
      get_page_text(client, search_url(backend, query), kSearchPageTimeout, "web_search");
  if (!page) {
    return {std::nullopt, host + ": " + truncate_chars(page.error(), kFailureNoteChars), false};
  }
  const ResultLayout layout = result_layout_of(backend);
  // Tested before scraping, because a challenge page would otherwise be reported as having no
  // results. The marker texts belong to this engine, so they are looked for in its layout only.
  if (layout == ResultLayout::DuckDuckGo &&
      (page->find("anomaly-modal") != std::string::npos ||
       page->find("bots use DuckDuckGo too") != std::string::npos)) {
    base::logger("kavrik.web")
        ->warn("web_search: {} served a bot challenge instead of results", host);
    return {std::nullopt, host + " served a bot challenge instead of results", true};
  }
  const std::vector<std::string> scraped =
      detail::scrape_page_results(parser, *page, layout, max_results);
  if (scraped.empty()) {
    return {std::nullopt, host + ": no results", true};
  }
  std::string kept;
  for (const std::string& result : scraped) {
    // A query that yields no words cannot be tested for relevance, so all its results are kept.
    if (!words.empty() && !mentions_query(result, words)) {
      continue;
    }
    kept += (kept.empty() ? "" : "\n") + result;
  }
  if (kept.empty()) {
    base::logger("kavrik.web")
        ->warn("web_search: {} returned {} results for {}, none mentioning it", host,
               scraped.size(), detail::quote_text(query));
    return {std::nullopt,
            host + ": " + std::to_string(scraped.size()) + " results, none mentioning the query",
            true};
  }
  // Only the filtered results are stored, without the directly fetched block, which the caller
  // puts in front on each call.
  cache_put(client.cache_folder(), key, kept, client.cache_clock);
  return {std::move(kept), "", true};
}

// Runs on a worker thread, where an escaping exception would end the whole process; it becomes the
// answer text of this one query instead.
std::string one_search(const SearchClient& client, std::string_view query,
                       std::size_t max_results) noexcept {
  try {
    return run_web_search(client, query, max_results);
  } catch (...) {
    return "[error: search thread panicked]";
  }
}

}  // namespace

// Accepts a single word whose host has at least two dot-separated labels and ends in letters or is
// four groups of digits. "a.bc:80/x" loses its path and port, leaves the labels "a" and "bc", and
// is returned with http in front. "v1.2" is refused because its last label is one digit, while
// "node.js" passes, as "js" is two letters.
std::optional<std::string> site_like_url(std::string_view query) {
  const std::string_view trimmed = trim_space(query);
  if (split_space(trimmed).size() != 1) {
    return std::nullopt;
  }
  std::string_view rest = trimmed;
  const bool has_scheme = rest.starts_with("https://") || rest.starts_with("http://");
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  std::string_view host = rest.substr(0, rest.find('/'));
  bool port = false;
  // A colon followed by anything but digits stays in the host, where the label test then rejects
  // it.
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view digits = host.substr(colon + 1);
    if (!digits.empty() && all_of_text(digits, is_ascii_digit)) {
      port = true;
      host = host.substr(0, colon);
    }
  }
  const std::vector<std::string_view> labels = split_at(host, '.');
  if (labels.size() < 2 || !std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return all_of_text(label, is_label_char);
      })) {
    return std::nullopt;
  }
  const std::string_view last = labels.back();
  const bool named = last.size() >= 2 && all_of_text(last, is_ascii_letter);
  // A numeric address needs its own case, because its last label is digits and fails the letters
  // test.
  const bool ipv4 =
      labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return all_of_text(label, is_ascii_digit);
      });
  if (!named && !ipv4) {
    return std::nullopt;
  }
  if (has_scheme) {
    return std::string(trimmed);
  }
  // A given scheme is kept as typed; otherwise a port or a numeric address gets http and a plain
  // host name https.
  return std::string(port || ipv4 ? "http://" : "https://") + std::string(trimmed);
}

WebReply web_search_reply(const SearchClient& client, std::string_view query,
                          std::size_t max_results) {
  // Without the HTML parser no result page can be read: a cached answer still
  // serves, otherwise the load error is the answer and no back-end is asked.
  const base::Result<detail::GumboLibrary>& parser = client.html_library();
  std::vector<std::string> words = query_words(query);
  // Has to run before the loop, since it adds to the words that try_backend filters by.
  const std::optional<DirectBlock> direct = direct_block(client, query, words);
  std::vector<std::string> failures;
  bool page_arrived = false;
  for (const std::string& backend : client.backends()) {
    // The result count is part of the key, so asking for 5 results never returns an answer stored
    // for 3.
    const std::string key =
        cache_key({"search", host_label(backend), std::string(query), std::to_string(max_results)});
    if (const auto cached = cache_get(client.cache_folder(), key, client.cache_clock);
        cached && cached->is_string()) {
      return {with_direct(direct, cached->get<std::string>()), false};
    }
    // Going on instead of leaving the loop gives the later back-ends a chance to answer from the
    // cache.
    if (!parser) continue;
    BackendTry attempt = try_backend(client, *parser, backend, query, max_results, words, key);
    if (attempt.results) {
      return {with_direct(direct, *attempt.results), false};
    }
    page_arrived = page_arrived || attempt.page_arrived;
    failures.push_back(std::move(attempt.failure));
  }
  if (!parser) {
    return {"[web_search error: " + parser.error().message + "]", true};
  }
  std::string failure_text;
  for (const std::string& note : failures) {
    failure_text += (failure_text.empty() ? "" : "; ") + note;
  }
  if (client.backends().empty()) {
    failure_text = "no search backends configured";
  }
  // The fetched page is an answer in itself, so the reply is not marked as failed even though no
  // engine had results.
  if (direct) {
    return {direct->text + "\n[web_search: no engine results (" + failure_text + ")]", false};
  }
  // At least one engine sent a page, so this is an empty outcome and not an error. It is the one
  // return here that sets the third field of the reply.
  if (page_arrived) {
    return {"[web_search: no relevant results for " + detail::quote_text(query) + " (" +
                failure_text +
                "). Rephrase the query with distinctive words, or web_fetch the site directly.]",
            false, true};
  }
  return {"[web_search error: " + failure_text + "]", true};
}

std::string run_web_search(const SearchClient& client, std::string_view query,
                           std::size_t max_results) {
  return web_search_reply(client, query, max_results).text;
}

// Runs the queries in parallel but reports them in the order given. The client is used by several
// threads at once, so whatever a search calls on it must allow concurrent use.
std::string web_search_multi(const SearchClient& client, const std::vector<std::string>& queries,
                             std::optional<std::size_t> max_results) {
  if (queries.empty()) {
    return "[web_search_multi: a queries array is required]";
  }
  if (queries.size() > kSearchMultiMaxQueries) {
    return "[web_search_multi: at most " + std::to_string(kSearchMultiMaxQueries) +
           " queries per call (got " + std::to_string(queries.size()) +
           "); split them into several calls]";
  }
  const std::size_t results = max_results.value_or(kDefaultMultiResults);
  // Sized once and never resized while the threads run. Each worker writes only the slots whose
  // index it drew, so no lock is needed.
  std::vector<std::optional<std::string>> answers(queries.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    // The atomic increment hands out each index once, and a worker that finishes early simply
    // draws the next. A value at or past the number of queries ends its loop.
    for (std::size_t i = next++; i < queries.size(); i = next++) {
      answers[i] = one_search(client, queries[i], results);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count = std::min(kSearchMultiWorkers, queries.size());
  for (std::size_t i = 0; i < count; ++i) {
    // An exception leaving this loop would destroy threads that are still joinable, which
    // terminates the process.
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer workers share the queries; with none, each query reports the
      // failure below.
    }
  }
  // Joining makes the workers' writes visible here and keeps the captured locals alive until the
  // last worker is done.
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::string answer;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (i > 0) {
      answer += "\n\n";
    }
    // A slot is still empty only if no worker ran, and it then gets the same text as a search that
    // threw.
    answer +=
        "### Query: " + queries[i] + "\n" + answers[i].value_or("[error: search thread panicked]");
  }
  return answer;
}

}  // namespace kavrik
