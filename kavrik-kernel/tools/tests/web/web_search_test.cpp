/*
 * Runs searches against a scripted server, from the query text to the reply. Back-ends are asked
 * in order until one gives hits that mention the query's words; those hits are cached, and if
 * there are none the reply says what each back-end served. A query that looks like an address is
 * also fetched directly, and web_search_multi joins the answers to several queries.
 * run_network_tool sits on top and refuses while the client is offline. Tests that use client_
 * must call use_backends first, since client_ is null until then.
 */
#include "kavrik_tools/web/web_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/testing/temp_dir.h"
#include "kavrik_tools/tools/tool_executor.h"
#include "kavrik_tools/web/search_results.h"
#include "support/fake_model_server.h"
#include "web/gumbo_library.h"

namespace kavrik {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

FakeReply html(std::string body) {
  FakeReply reply;
  reply.content_type = "text/html";
  reply.body = std::move(body);
  return reply;
}

// Builds a page in the Bing layout. The hits share one fixed address, so they can be told apart
// just by title and snippet.
std::string bing_page(const std::vector<std::pair<std::string, std::string>>& results) {
  std::string page = "<html><body><ol>";
  for (const auto& [title, snippet] : results) {
    page += "<li class=\"b_algo\"><h2><a href=\"https://r.example/\">" + title +
            "</a></h2><div class=\"b_caption\"><p>" + snippet + "</p></div></li>";
  }
  return page + "</ol></body></html>";
}

// Gives the text scrape_results makes of one such hit; the address has to match the one in
// bing_page.
std::string result(const std::string& title, const std::string& snippet) {
  return "\u2022 " + title + "\n  https://r.example/\n  " + snippet;
}

TEST(SiteLikeUrl, Table) {
  struct Case {
    std::string query;
    std::optional<std::string> url;
  };
  // A scheme in the query is kept. Otherwise a numeric address or a port gives http and a plain
  // host name gives https. Rejected are a host without a dot, inner blanks, a number of three
  // parts, an underscore and an ending of one letter.
  const std::vector<Case> cases = {
      {"example.de", "https://example.de"},
      {"  news.example.com/path  ", "https://news.example.com/path"},
      {"10.0.0.5:8080", "http://10.0.0.5:8080"},
      {"10.0.0.5", "http://10.0.0.5"},
      {"intranet.local:3000/docs", "http://intranet.local:3000/docs"},
      {"https://secure.example.org/x", "https://secure.example.org/x"},
      {"http://a.b.io", "http://a.b.io"},
      {"serde.rs", "https://serde.rs"},
      {"localhost:8080", std::nullopt},
      {"example com", std::nullopt},
      {"python 3.12", std::nullopt},
      {"1.2.3", std::nullopt},
      {"a_b.com", std::nullopt},
      {"x.c", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(site_like_url(c.query), c.url);
  }
}

class WebSearchTest : public ::testing::Test {
 protected:
  // Joins the back-ends with commas, the separator of AGENT_SEARCH_BACKENDS. Paths get the address
  // of server_ in front, while entries that start with http stay as they are, so a test can name
  // another host or a port where nobody listens.
  void use_backends(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
      list +=
          (list.empty() ? "" : ",") + (path.starts_with("http") ? path : server_.base_url() + path);
    }
    client_ = build_search_client(home_.path(), fixed_env({{"AGENT_SEARCH_BACKENDS", list}}));
  }
  // Replies and the egress log name a host in this form, with its port and without a scheme.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  base::testing::TempDir home_;
  FakeModelServer server_;
  std::unique_ptr<SearchClient> client_;
};

TEST_F(WebSearchTest, FirstRelevantBackendAnswersAndIsCached) {
  // Cache keys name the back-end's host: the second one is reached as localhost.
  use_backends(
      {"/bing/search", "http://localhost:" + std::to_string(server_.port()) + "/bing2/search?x=1"});
  // This hit shares no word with the query, so the page counts as no answer and the second
  // back-end is asked. Of that one's two hits, the one without a query word is dropped.
  server_.on("GET", "/bing/search", html(bing_page({{"Unrelated", "nothing here"}})));
  server_.on("GET", "/bing2/search",
             html(bing_page({{"Kavrik agent", "local models"}, {"Other", "skip"}})));
  const std::string expected = result("Kavrik agent", "local models");
  EXPECT_EQ(run_web_search(*client_, "kavrik agents", 5), expected);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // An address without a placeholder gets the encoded query appended as q, after a question mark,
  // or after an ampersand if it already has parameters.
  EXPECT_EQ(requests[0].path, "/bing/search?q=kavrik+agents");
  EXPECT_EQ(requests[1].path, "/bing2/search?x=1&q=kavrik+agents");
  // The cached answer of the second back-end; the first is asked again.
  EXPECT_EQ(run_web_search(*client_, "kavrik agents", 5), expected);
  EXPECT_EQ(server_.requests().size(), 3u);
  // The limit on hits is part of the cache key. Asking for 4 instead of 5 misses, so both
  // back-ends are asked again and the count goes from 3 to 5.
  EXPECT_EQ(run_web_search(*client_, "kavrik agents", 4), expected);
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(WebSearchTest, QueryPlaceholderAndStopWordQueries) {
  // The placeholder is filled in wherever it stands, in the path as well as the parameters, and no
  // further q is appended.
  use_backends({"/bing/{query}/find?q={query}"});
  server_.on("GET", "/bing/the+and/find", html(bing_page({{"Anything", "goes"}})));
  // Stop words leave nothing to compare hits with, so the filter is off and an unrelated hit is
  // kept.
  EXPECT_EQ(run_web_search(*client_, "the and", 5), result("Anything", "goes"));
  EXPECT_EQ(server_.requests().at(0).path, "/bing/the+and/find?q=the+and");
}

TEST_F(WebSearchTest, ShortWordsMatchWholeLongWordsByPrefix) {
  use_backends({"/bing/search"});
  // A short word has to match a whole word: rust finds the rust book but not rusty nails. A long
  // word is compared by its beginning, so configuring finds configur and configuringsystem, while
  // conf is too short to count.
  server_.on("GET", "/bing/search",
             html(bing_page({{"rusty nails", "x"},
                             {"the rust book", "x"},
                             {"configur files", "x"},
                             {"configuringsystem", "x"},
                             {"conf", "x"}})));
  EXPECT_EQ(run_web_search(*client_, "rust", 5), result("the rust book", "x"));
  EXPECT_EQ(run_web_search(*client_, "configuring", 5),
            result("configur files", "x") + "\n" + result("configuringsystem", "x"));
}

TEST_F(WebSearchTest, NoRelevantResultsNamesEveryBackend) {
  use_backends({"/duckduckgo/html", "/bing/search"});
  // The sentence about bots marks a challenge page, which the reply reports as such and not as an
  // empty result list.
  server_.on("GET", "/duckduckgo/html",
             html("<div class=\"anomaly-modal\">Unfortunately, bots use DuckDuckGo too.</div>"));
  server_.on("GET", "/bing/search", html(bing_page({{"Other", "thing"}, {"More", "stuff"}})));
  // Quotes in the query are escaped in the reply. Both back-ends sit on the same server, so the
  // same host appears twice with different reasons.
  EXPECT_EQ(run_web_search(*client_, "say \"hi\"", 5),
            "[web_search: no relevant results for \"say \\\"hi\\\"\" (" + host() +
                " served a bot challenge instead of results; " + host() +
                ": 2 results, none mentioning the query). Rephrase the query with distinctive "
                "words, or web_fetch the site directly.]");
}

TEST_F(WebSearchTest, ChallengeThenUnreachableIsNotAnError) {
  const std::string unused = testing::unused_loopback_url();
  // The first back-end did answer, if only with a challenge, so the reply has the form for no
  // results. The error form is for a search in which no back-end could be reached.
  use_backends({"/duckduckgo/html", unused + "/bing"});
  server_.on("GET", "/duckduckgo/html", html("<p>bots use DuckDuckGo too</p>"));
  EXPECT_THAT(run_web_search(*client_, "anything", 5),
              StartsWith("[web_search: no relevant results for \"anything\" ("));
}

TEST_F(WebSearchTest, AllUnreachableIsAnError) {
  const std::string unused = testing::unused_loopback_url();
  use_backends({unused + "/a", unused + "/b"});
  const std::string answer = run_web_search(*client_, "anything", 5);
  EXPECT_THAT(answer, StartsWith("[web_search error: " + unused.substr(7) + ": "));
  EXPECT_THAT(answer, HasSubstr("; " + unused.substr(7) + ": "));
  // An unreachable network says nothing about whether hits exist, so found_nothing stays false
  // here.
  EXPECT_FALSE(web_search_reply(*client_, "anything", 5).found_nothing);
}

TEST_F(WebSearchTest, ZeroResultsAndEmptyPages) {
  use_backends({"/bing/search", "/brave/search"});
  // This page would match, but a limit of 0 yields no hits from it, and the second back-end has no
  // page scripted. Both are reported as having no results.
  server_.on("GET", "/bing/search", html(bing_page({{"rust", "x"}})));
  EXPECT_EQ(run_web_search(*client_, "rust", 0),
            "[web_search: no relevant results for \"rust\" (" + host() + ": no results; " + host() +
                ": no results). Rephrase the query with distinctive words, or web_fetch the site "
                "directly.]");
  // The turn's web guards read that the search found nothing from the
  // reply, not from its text.
  const WebReply reply = web_search_reply(*client_, "rust", 0);
  EXPECT_TRUE(reply.found_nothing);
  EXPECT_FALSE(reply.failed);
  // With a limit of 5 the same page gives its hit, so the flag depends on the outcome of the
  // search and not on the query.
  EXPECT_FALSE(web_search_reply(*client_, "rust", 5).found_nothing);
}

TEST_F(WebSearchTest, SiteLikeQueryPutsTheFetchedPageFirst) {
  use_backends({"/bing/search"});
  server_.on("GET", "/site",
             html("<html><body><p>Welcome to Zorbium docs, version seven</p></body></html>"));
  // The first hit has no word in common with the address that was searched. It is kept because
  // Zorbium occurs in the page fetched directly, so that page's words count when hits are
  // filtered; the other hit matches neither.
  server_.on("GET", "/bing/search", html(bing_page({{"Zorbium home", "y"}, {"Other", "z"}})));
  const std::string query = host() + "/site";
  const std::string url = "http://" + query;
  const std::string direct = "\u2022 " + url + " (fetched directly)\n  " + url +
                             "\n  Welcome to Zorbium docs, version seven";
  EXPECT_EQ(run_web_search(*client_, query, 5), direct + "\n" + result("Zorbium home", "y"));
  // The trailing slash makes a path without a script, so the server's fallback text stands in as
  // the fetched page. Neither hit shares a word with it, and the note about the engine follows the
  // direct entry instead of replacing it.
  EXPECT_EQ(run_web_search(*client_, query + "/", 5),
            "\u2022 " + url + "/ (fetched directly)\n  " + url +
                "/\n  no scripted reply\n[web_search: no engine results (" + host() +
                ": 2 results, none mentioning the query)]");
}

TEST_F(WebSearchTest, NoBackends) {
  // The client is put together by hand because build_search_client would fill an empty list with
  // the default back-ends.
  SearchClient empty(home_ / "cache", {}, std::make_shared<EgressLog>(),
                     std::make_shared<HttpClient>());
  EXPECT_EQ(run_web_search(empty, "rust", 5), "[web_search error: no search backends configured]");
}

TEST_F(WebSearchTest, MultiKeepsQueryOrder) {
  use_backends({"/bing/{query}"});
  // The first query's page is held back until the second one was asked.
  FakeReply held = html(bing_page({{"alpha result", "a"}}));
  held.stall_before_head = true;
  server_.on("GET", "/bing/alpha", held);
  server_.on("GET", "/bing/beta", html(bing_page({{"beta result", "b"}})));
  // Waits until both requests have arrived before letting the first reply go. If the queries ran
  // one after the other, the second would not be sent while the first is held, and the test would
  // hang. It therefore also shows that they run side by side.
  std::thread releaser([this] {
    while (server_.requests().size() < 2) {
      std::this_thread::yield();
    }
    server_.release();
  });
  const std::string answer = web_search_multi(*client_, {"alpha", "beta"}, std::nullopt);
  // Destroying a std::thread that is still joinable ends the program, so the join has to come
  // before the scope ends.
  releaser.join();
  EXPECT_EQ(answer, "### Query: alpha\n" + result("alpha result", "a") + "\n\n### Query: beta\n" +
                        result("beta result", "b"));
  EXPECT_EQ(web_search_multi(*client_, {}, std::nullopt),
            "[web_search_multi: a queries array is required]");
  // 21 is the smallest count above the limit. The call is refused as a whole and not cut to the
  // first 20 queries.
  EXPECT_EQ(web_search_multi(*client_, std::vector<std::string>(21, "q"), std::nullopt),
            "[web_search_multi: at most 20 queries per call (got 21); split them into several "
            "calls]");
}

TEST_F(WebSearchTest, MultiRunsManyQueriesOnABoundedPool) {
  use_backends({"/bing/search"});
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> queries;
  // Words that are not prefixes of each other, so each query keeps one result.
  for (char letter = 'a'; letter < 'a' + 20; ++letter) {
    queries.push_back(std::string("word") + letter);
    rows.emplace_back(queries.back(), "s");
  }
  // The twenty queries get the same page with twenty rows, so each answer is right only if it was
  // filtered by its own query.
  server_.on("GET", "/bing/search", html(bing_page(rows)));
  const std::string answer = web_search_multi(*client_, queries, 20);
  for (const std::string& query : queries) {
    EXPECT_THAT(answer, HasSubstr("### Query: " + query + "\n" + result(query, "s")));
  }
  // One request for each query: none was repeated or lost.
  EXPECT_EQ(server_.requests().size(), 20u);
}

TEST_F(WebSearchTest, NetworkDispatchAndOfflineRefusal) {
  use_backends({"/bing/search"});
  // run_network_tool is given the client as a shared pointer, so the fixture gives up its
  // ownership and client_ is null from here on.
  std::shared_ptr<SearchClient> shared = std::move(client_);
  shared->set_offline(true);
  const FetchSaveTarget target{home_ / "sources", FetchDisplay::Relative};
  // The refusal names the tool that was called. It comes before the work starts, so below neither
  // the server nor the egress log shows a trace of the three calls.
  for (const auto& [call, name] : std::vector<std::pair<PreparedCall, std::string>>{
           {prepared::WebFetch{server_.base_url() + "/x"}, "web_fetch"},
           {prepared::WebSearch{"rust"}, "web_search"},
           {prepared::WebSearchMulti{{"rust"}, std::nullopt}, "web_search_multi"}}) {
    EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target, call),
              "[offline: " + name +
                  " would reach the network; this session stays on this "
                  "machine]");
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(shared->egress().entries().empty());
  // The client is still offline here, yet the reply is not the offline one: a call that is no
  // network tool is told apart first.
  EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target, prepared::ListDir{}),
            "[tool list_dir: not a network tool]");
  // The same client works again at once, so the offline state is looked up with each call and not
  // fixed when the client is built.
  shared->set_offline(false);
  server_.on("GET", "/bing/search", html(bing_page({{"rust", "x"}})));
  EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target, prepared::WebSearch{"rust"}),
            result("rust", "x"));
}

// Without the HTML parser every tool that reads pages says why, and nothing
// is asked of the network.
TEST_F(WebSearchTest, AParserThatCannotBeLoadedIsTheToolsError) {
  use_backends({"/bing/search"});
  server_.on("GET", "/bing/search", html(bing_page({{"rust", "x"}})));
  // Puts the failed load into the client in place of a working parser, so the tools carry its
  // error text in their replies. This has to happen before client_ is moved from below.
  client_->set_html_library(detail::load_gumbo_library("libvemilota-gumbo-missing.so.1"));
  const std::string load_error =
      "libvemilota-gumbo-missing.so.1 could not be loaded: libvemilota-gumbo-missing.so.1: "
      "cannot open shared object file: No such file or directory";
  std::shared_ptr<SearchClient> shared = std::move(client_);
  const FetchSaveTarget target{home_ / "sources", FetchDisplay::Relative};
  EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target, prepared::WebSearch{"rust"}),
            "[web_search error: " + load_error + "]");
  // A batch is not cut short by the failure: both queries keep their heading and carry the error
  // in their own section.
  EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target,
                             prepared::WebSearchMulti{{"rust", "go"}, std::nullopt}),
            "### Query: rust\n[web_search error: " + load_error +
                "]\n\n### Query: go\n[web_search error: " + load_error + "]");
  EXPECT_EQ(run_network_tool(shared, nullptr, home_.path(), target,
                             prepared::WebFetch{server_.base_url() + "/page"}),
            "[web_fetch error: " + load_error + "]");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebSearchTest, ACachedAnswerServesWithoutTheParser) {
  use_backends({"/bing/search"});
  server_.on("GET", "/bing/search", html(bing_page({{"rust book", "x"}})));
  const std::string expected = result("rust book", "x");
  // Fills the cache while the parser still works. The cache holds the finished answer and not the
  // page, so the same query and limit can be served later without parsing.
  EXPECT_EQ(run_web_search(*client_, "rust", 5), expected);
  client_->set_html_library(detail::load_gumbo_library("libvemilota-gumbo-missing.so.1"));
  EXPECT_EQ(run_web_search(*client_, "rust", 5), expected);
  EXPECT_EQ(server_.requests().size(), 1u);
  // This query was not cached, so it needs the parser. It fails before a request goes out, and the
  // count stays at one.
  EXPECT_EQ(run_web_search(*client_, "go", 5).rfind("[web_search error: ", 0), 0u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace kavrik
