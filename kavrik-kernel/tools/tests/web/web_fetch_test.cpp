/*
 * Follows a page from HTML to the reply a tool gives. html_page_text reduces markup to readable
 * text; run_web_fetch adds the request, the excerpt, the saved copy and the cache. The reply is
 * either page text, with a note naming the saved file if there is one, or an error in brackets.
 * Each fixture test has its own home folder, server and client, so the number of requests the
 * server saw tells whether the cache answered.
 */
#include "kavrik_tools/web/web_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "kavrik_tools/web/web_cache.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;

FakeReply html_reply(std::string body) {
  FakeReply reply;
  reply.content_type = "text/html";
  reply.body = std::move(body);
  return reply;
}

TEST(HtmlPageText, JoinsTextAndDropsChrome) {
  struct HtmlCase {
    const char* html;
    const char* text;
  };
  // Pieces of text are trimmed and joined by one blank, even where the source had none, as between
  // bold and world. Pieces of mere blanks, the no-break space included, vanish, but a line break
  // inside a piece stays. The page title is kept, while script, style, noscript, header, nav and
  // footer are dropped. A tag cut off at the end of input is lost with its attributes.
  const HtmlCase cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head>"
       "<body><header>Top</header><nav>Menu</nav><p>Hello <b>bold</b>world</p>"
       "<script>var x;</script><noscript>JS</noscript><footer>End</footer></body></html>",
       "T Hello bold world"},
      {"<p>  a  </p>\n\n<p>\u00a0</p><p>b\nc</p>", "a b\nc"},
      {"<div><p>unclosed <i>tags", "unclosed tags"},
      {"<p>truncated <a href=\"x", "truncated"},
      {"plain text, no markup", "plain text, no markup"},
      {"<body><script>only()</script><nav>links</nav></body>", ""},
      {"", ""},
      {"<p>&amp; &lt;ok&gt;</p><![CDATA[x]]>", "& <ok>"},
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_page_text(c.html), c.text);
  }
}

TEST(HtmlPageText, DeepNestingDoesNotCrash) {
  std::string html;
  // A thousand open elements stay below the limit of 1500 levels that run_web_fetch names in its
  // error.
  for (int i = 0; i < 1000; ++i) {
    html += "<div>";
  }
  html += "deep";
  EXPECT_EQ(html_page_text(html), "deep");
}

TEST(HtmlPageText, PagesNestedBeyondTheLimitAreNotParsed) {
  // The parser's time grows much faster than the nesting; such a page would
  // hold a fetch thread for minutes.
  std::string html;
  for (int i = 0; i < 100000; ++i) {
    html += "<div><span>";
  }
  EXPECT_EQ(html_page_text(html + "deep"), "");
  // Unclosed paragraphs and list items do not nest.
  std::string flat;
  // A new paragraph closes the open one, and br and img take no content. Counting start tags alone
  // would see 20000 levels here and reject an ordinary flat page.
  for (int i = 0; i < 5000; ++i) {
    flat += "<p>para<li>item<br><img src=x>";
  }
  EXPECT_NE(html_page_text(flat), "");
}

// Members are built in the order of declaration, so home_ has to stand before client_, whose
// construction takes its path.
class WebFetchTest : public ::testing::Test {
 protected:
  WebFetchTest() : client_(build_search_client(home_.path(), fixed_env({}))) {}

  base::testing::TempDir home_;
  FakeModelServer server_;
  std::unique_ptr<SearchClient> client_;
};

TEST_F(WebFetchTest, LongPageGivesExcerptNoteAndSavedFile) {
  const std::string text(5000, 'x');
  server_.on("GET", "/long", html_reply("<html><body><p>" + text + "</p></body></html>"));
  const std::string url = server_.base_url() + "/long";
  // The relative form shows just the last folder and the file name, hence sources/ in the note
  // without the work folder.
  const FetchSaveTarget target{home_ / "work" / "sources", FetchDisplay::Relative};
  const std::string name = "fetch_" + cache_key({"fetch", url}) + ".txt";

  const std::string reply = run_web_fetch(*client_, url, target, "web_fetch");
  // The excerpt is the first 800 of 5000 characters, while the count in the note is that of the
  // whole text.
  EXPECT_EQ(reply, std::string(800, 'x') + "\n[full text saved: sources/" + name +
                       " (5000 chars). Use read_file on the relevant part when you need "
                       "details.]");
  // The saved file opens with the address and a blank line, which the count of 5000 leaves out.
  EXPECT_EQ(base::testing::readText(target.folder / name), "URL: " + url + "\n\n" + text);

  // Within the hour the cached reply comes back without a request or a save.
  std::filesystem::remove(target.folder / name);
  EXPECT_EQ(run_web_fetch(*client_, url, target, "web_fetch"), reply);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(target.folder / name));
}

TEST_F(WebFetchTest, FullPathDisplayNamesTheFile) {
  server_.on("GET", "/p", html_reply("<p>short</p>"));
  const std::string url = server_.base_url() + "/p";
  const FetchSaveTarget target{home_ / "saved", FetchDisplay::FullPath};
  // The file name uses the same key as the cache entry, so fetching one address again leads to the
  // same name.
  const std::string file =
      (target.folder / ("fetch_" + cache_key({"fetch", url}) + ".txt")).string();
  EXPECT_EQ(run_web_fetch(*client_, url, target, "web_fetch"),
            "short\n[full text saved: " + file +
                " (5 chars). Use read_file on the relevant part when you need details.]");
}

TEST_F(WebFetchTest, SiteFetchWithoutSavingIsSharedThroughTheCache) {
  server_.on("GET", "/site", html_reply("<p>site text</p>"));
  const std::string url = server_.base_url() + "/site";
  // An empty target saves nothing, and the reply is cached by address alone. The later call with a
  // target gets that same text, so it has no note, creates no folder and adds no entry to the log.
  EXPECT_EQ(run_web_fetch(*client_, url, FetchSaveTarget{}, "web_search"), "site text");
  const FetchSaveTarget target{home_ / "sources", FetchDisplay::Relative};
  EXPECT_EQ(run_web_fetch(*client_, url, target, "web_fetch"), "site text");
  EXPECT_FALSE(std::filesystem::exists(target.folder));
  EXPECT_EQ(server_.requests().size(), 1u);
  const std::vector<EgressEntry> expected = {
      {"127.0.0.1:" + std::to_string(server_.port()), "web_search", true}};
  EXPECT_EQ(client_->egress().entries(), expected);
}

TEST_F(WebFetchTest, NoNoteWhenThePageCannotBeSaved) {
  server_.on("GET", "/p", html_reply("<p>text</p>"));
  // A plain file blocks the folder, so saving fails. The page text is still returned, and the note
  // is left out because it would name a file that does not exist.
  home_.write("blocker", "a file where the folder should be");
  const FetchSaveTarget target{home_ / "blocker" / "sources", FetchDisplay::Relative};
  EXPECT_EQ(run_web_fetch(*client_, server_.base_url() + "/p", target, "web_fetch"), "text");
}

TEST_F(WebFetchTest, ErrorsAreRepliesAndAreNotCached) {
  server_.on("GET", "/chrome", html_reply("<body><script>x()</script><nav>a b</nav></body>"));
  const FetchSaveTarget target{home_ / "sources", FetchDisplay::Relative};
  const std::string chrome_url = server_.base_url() + "/chrome";
  // Two rounds lead to two requests, which shows that the error was not cached.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run_web_fetch(*client_, chrome_url, target, "web_fetch"),
              "[web_fetch error: the page has no text content]");
  }
  EXPECT_EQ(server_.requests().size(), 2u);

  const std::string unused = testing::unused_loopback_url() + "/x";
  const std::string refused = run_web_fetch(*client_, unused, target, "web_fetch");
  EXPECT_EQ(refused.rfind("[web_fetch error: ", 0), 0u) << refused;
  EXPECT_EQ(refused.back(), ']');
  // A refused connection leaves no request to count, so the cache is read directly with the key of
  // a fetch.
  EXPECT_FALSE(cache_get(client_->cache_folder(), cache_key({"fetch", unused})).has_value());

  const std::string spaced = run_web_fetch(*client_, "http://a host/", target, "web_fetch");
  EXPECT_EQ(spaced.rfind("[web_fetch error: ", 0), 0u) << spaced;

  std::string nested;
  // 2000 levels exceed the limit of 1500. html_page_text gives an empty text for such a page, but
  // the tool tells this case apart from a page without text.
  for (int i = 0; i < 2000; ++i) {
    nested += "<section>";
  }
  server_.on("GET", "/nested", html_reply(nested + "text"));
  EXPECT_EQ(run_web_fetch(*client_, server_.base_url() + "/nested", target, "web_fetch"),
            "[web_fetch error: the page nests its markup more than 1500 levels deep and was not "
            "read]");
}

TEST_F(WebFetchTest, InvalidUtf8InAPageIsReplaced) {
  // The byte 0xe9 opens a longer UTF-8 sequence, but a blank follows it, so it is replaced and the
  // rest of the text stays.
  server_.on("GET", "/bad", html_reply("<p>caf\xe9 ok</p>"));
  EXPECT_EQ(run_web_fetch(*client_, server_.base_url() + "/bad", FetchSaveTarget{}, "web_fetch"),
            "caf\xef\xbf\xbd ok");
}

}  // namespace
}  // namespace kavrik
