/*
 * Covers the text steps between a query and its hits: splitting the query into comparable words,
 * encoding it for a URL, choosing a page layout from the back-end's address and scraping a result
 * page by that layout. A scraped hit is one string: a bullet with the title, then the address and
 * the snippet on indented lines. For DuckDuckGo pages the scraper also unwraps the redirect links.
 */
#include "kavrik_tools/web/search_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(QueryWords, LowerCasedSortedWithoutStopWords) {
  // The hyphen splits Rust-lang into two words, and both spellings of Rust collapse into one
  // entry. C++ shrinks to the single letter c, which is left out like the x further down.
  EXPECT_THAT(query_words("What is the Rust-lang vs C++ compiler, about RUST?"),
              ElementsAre("compiler", "lang", "rust"));
  EXPECT_THAT(query_words("how to do it at www . com"), IsEmpty());
  EXPECT_THAT(query_words("Äpfel über 42 x"), ElementsAre("42", "äpfel", "über"));
}

TEST(EncodeQuery, KeepsUnreservedBytes) {
  EXPECT_EQ(encode_query("a b-c._~"), "a+b-c._~");
  EXPECT_EQ(encode_query("C++ / ü?&"), "C%2B%2B+%2F+%C3%BC%3F%26");
}

TEST(UnwrapDuckDuckGoLink, DecodesTheWrappedAddress) {
  struct Case {
    std::string href;
    std::string url;
  };
  // The uddg value is percent-decoded with either case of hex digits, and a plus becomes a blank.
  // An empty value gives an empty address, but a parameter without an equals sign leaves the link
  // as it was. Broken escapes such as %zz and %4 stay as written, while a decoded byte that is not
  // UTF-8 turns into U+FFFD.
  const std::vector<Case> cases = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fex.org%2Fa%20b+c&rut=abc", "https://ex.org/a b c"},
      {"/l/?kh=1&uddg=https%3a%2f%2fx.io%2F", "https://x.io/"},
      {"https://plain.example/page", "https://plain.example/page"},
      {"/l/?uddg=", ""},
      {"/l/?uddg&x=1", "/l/?uddg&x=1"},
      {"/l/?x=1&y=2", "/l/?x=1&y=2"},
      {"/l/?uddg=%zz%4", "%zz%4"},
      {"/l/?uddg=%FF%41", "\ufffdA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    EXPECT_EQ(unwrap_duckduckgo_link(c.href), c.url);
  }
}

TEST(ResultLayout, ChosenFromTheUrl) {
  EXPECT_EQ(result_layout_of("https://html.duckduckgo.com/html/"), ResultLayout::DuckDuckGo);
  EXPECT_EQ(result_layout_of("https://search.brave.com/search?q={query}"), ResultLayout::Brave);
  EXPECT_EQ(result_layout_of("https://www.bing.com/search"), ResultLayout::Bing);
}

TEST(ScrapeResults, Bing) {
  // The second item shows the fallbacks to an h3 heading and a plain paragraph, the third has no
  // link and gives nothing, and the fourth has no snippet, so its last line is just the indent.
  // Title pieces are trimmed and joined without a blank, which makes Foobar, whereas the snippet
  // keeps its inner run of blanks.
  const std::string page =
      "<ol><li class=\"b_algo\"><h2><a href=\"https://a.example/\">Foo <b>bar</b></a></h2>"
      "<div class=\"b_caption\"><p>First   snippet <b>text</b></p></div></li>"
      "<li class=\"b_algo x\"><h3><a href=\"/rel\">Only h3</a></h3><p>plain p</p></li>"
      "<li class=\"b_algo\"><p>no link</p></li>"
      "<li class=\"b_algo\"><h2><a href=\"/four\">Fourth</a></h2></li></ol>";
  EXPECT_THAT(scrape_results(page, ResultLayout::Bing, 10),
              ElementsAre("\u2022 Foobar\n  https://a.example/\n  First   snippet text",
                          "\u2022 Only h3\n  /rel\n  plain p", "\u2022 Fourth\n  /four\n  "));
  // A container without a result still counts toward the limit.
  EXPECT_THAT(scrape_results(page, ResultLayout::Bing, 3), ::testing::SizeIs(2));
  EXPECT_THAT(scrape_results(page, ResultLayout::Bing, 0), IsEmpty());
}

TEST(ScrapeResults, DuckDuckGoAndSnippetCut) {
  // The escaped ampersand in the address has to be decoded before the rut parameter can be split
  // off. The snippet of 250 letters is cut to 200, and the second container is skipped because its
  // title is blank.
  const std::string page =
      "<div class=\"result results_links\"><h2><a class=\"result__a\" "
      "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fex.org%2F&amp;rut=1\">Ex <i>Org</i></a></h2>"
      "<a class=\"result__snippet\">" +
      std::string(250, 's') +
      "</a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"x\">  </a></div>";
  EXPECT_THAT(scrape_results(page, ResultLayout::DuckDuckGo, 5),
              ElementsAre("\u2022 ExOrg\n  https://ex.org/\n  " + std::string(200, 's')));
}

TEST(ScrapeResults, Brave) {
  // The first block has both a title element and a title attribute, and the element wins; the
  // attribute serves where there is no such element. The news block and the one with an empty
  // address give no hit. Line breaks and runs of blanks shrink to one blank here.
  const std::string page =
      "<div class=\"snippet\" data-type=\"web\"><a href=\"https://b.example/\" title=\"Attr\">"
      "<div class=\"title\">  Brave\n  title </div></a>"
      "<div class=\"generic-snippet\"><div class=\"content\">Some <b>bold</b>\ttext</div></div>"
      "</div>"
      "<div class=\"snippet\" data-type=\"news\"><a href=\"/n\">News</a></div>"
      "<div class=\"snippet\" data-type=\"web\"><a href=\"/t\" title=\"From attr\"></a></div>"
      "<div class=\"snippet\" data-type=\"web\"><a href=\"\" title=\"No url\"></a></div>";
  EXPECT_THAT(scrape_results(page, ResultLayout::Brave, 5),
              ElementsAre("\u2022 Brave title\n  https://b.example/\n  Some bold text",
                          "\u2022 From attr\n  /t\n  "));
}

TEST(ScrapeResults, MalformedPagesGiveWhatTheyHold) {
  EXPECT_THAT(scrape_results("", ResultLayout::Bing, 5), IsEmpty());
  // The open tags are closed by the parser at the end of input, so the hit survives with an empty
  // snippet.
  EXPECT_THAT(
      scrape_results("<li class=\"b_algo\"><h2><a href=\"u\">Cut \xff", ResultLayout::Bing, 5),
      ElementsAre("\u2022 Cut \ufffd\n  u\n  "));
}

}  // namespace
}  // namespace kavrik
