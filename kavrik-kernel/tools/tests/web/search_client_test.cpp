/*
 * Exercises the HTTP client of the web tools against scripted servers on the loopback address. A
 * client is built from a home folder and a map of environment values; get_page_text then gives
 * either the page text or an error text. The client's egress log notes the hosts contacted and the
 * purpose given by the caller. Several tests compare that log, or the requests the server saw,
 * with what the call should have caused.
 */
#include "kavrik_tools/web/search_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using std::chrono::seconds;
using testing::FakeModelServer;
using testing::FakeReply;

FakeReply html_page(std::string body, int status = 200) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "text/html";
  reply.body = std::move(body);
  return reply;
}

TEST(BuildSearchClient, BackendsFromTheEnvironment) {
  struct EnvCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> backends;
  };
  // Items are split at commas, trimmed and dropped when blank. A value of commas and blanks
  // therefore leaves no back-end and falls back to the defaults, just like an unset variable.
  const EnvCase cases[] = {
      {"unset", {}, default_search_backends()},
      {"only commas and blanks", {{"AGENT_SEARCH_BACKENDS", " , ,,\t"}}, default_search_backends()},
      {"one template",
       {{"AGENT_SEARCH_BACKENDS", "http://127.0.0.1:1/s?q={query}"}},
       {"http://127.0.0.1:1/s?q={query}"}},
      {"two, trimmed",
       {{"AGENT_SEARCH_BACKENDS", " http://a.test/s , ,http://b.test/{query} "}},
       {"http://a.test/s", "http://b.test/{query}"}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = build_search_client("/home/u/.agent", fixed_env(c.env));
    EXPECT_EQ(client->backends(), c.backends);
    EXPECT_EQ(client->cache_folder(), std::filesystem::path("/home/u/.agent/cache"));
    EXPECT_FALSE(client->offline());
  }
}

TEST(GetPageText, AnyStatusIsAPageAndTheBrowserAgentIsSent) {
  FakeModelServer server;
  // The byte 0xff cannot occur in UTF-8, so it comes back as U+FFFD, the bytes ef bf bd. The 404
  // status does not turn the body into an error.
  server.on("GET", "/missing", html_page("<html><body>Not here \xff</body></html>", 404));
  const auto client = build_search_client("/tmp/unused", fixed_env({}));
  const auto page =
      get_page_text(*client, server.base_url() + "/missing", seconds(20), "web_fetch");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(*page, "<html><body>Not here \xef\xbf\xbd</body></html>");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(kWebUserAgent));
  const std::vector<EgressEntry> expected = {
      {"127.0.0.1:" + std::to_string(server.port()), "web_fetch", true}};
  EXPECT_EQ(client->egress().entries(), expected);
}

TEST(GetPageText, RedirectChainsAreRecordedAndLimited) {
  FakeModelServer server;
  FakeModelServer other;
  // /r0 to /r10 each point to the next number, which makes the chain longer than the client
  // follows: it asks for /r0 to /r9 and gives up before /r10.
  for (int i = 0; i < 11; ++i) {
    server.on("GET", "/r" + std::to_string(i),
              FakeReply::redirect(302, "/r" + std::to_string(i + 1)));
  }
  // The second server has its own port, so this hop shows that a redirect is logged under the host
  // it leads to.
  server.on("GET", "/hop", FakeReply::redirect(302, other.base_url() + "/end"));
  other.on("GET", "/end", html_page("landed"));
  const auto client = build_search_client("/tmp/unused", fixed_env({}));

  const auto landed = get_page_text(*client, server.base_url() + "/hop", seconds(20), "web_search");
  ASSERT_TRUE(landed.has_value()) << landed.error();
  EXPECT_EQ(*landed, "landed");

  const auto looped = get_page_text(*client, server.base_url() + "/r0", seconds(20), "web_fetch");
  ASSERT_FALSE(looped.has_value());
  EXPECT_NE(looped.error().find("too many redirects"), std::string::npos) << looped.error();
  // Ten requests in the chain: the first and nine followed redirects.
  EXPECT_EQ(server.requests().size(), 1u + 10u);

  const std::string self = "127.0.0.1:" + std::to_string(server.port());
  // The nine followed redirects to the same host show up as one entry, so the log holds contacts
  // by host and purpose, not one line for each request.
  const std::vector<EgressEntry> expected = {
      {self, "web_search", true},
      {"127.0.0.1:" + std::to_string(other.port()), "redirect", true},
      {self, "web_fetch", true},
      {self, "redirect", true},
  };
  EXPECT_EQ(client->egress().entries(), expected);
}

TEST(GetPageText, FailuresAreTheClientsText) {
  const auto client = build_search_client("/tmp/unused", fixed_env({}));
  const std::string unused = testing::unused_loopback_url();
  const auto refused = get_page_text(*client, unused + "/x", seconds(20), "web_fetch");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(unused), std::string::npos) << refused.error();
  // The refused connection is logged although no page came back, because the attempt itself left
  // the client.
  EXPECT_EQ(client->egress().entries().size(), 1u);

  // A blank in the host makes the address invalid. It fails before a host is logged, so the count
  // below stays at one.
  const auto spaced = get_page_text(*client, "http://a host/", seconds(20), "web_fetch");
  ASSERT_FALSE(spaced.has_value());
  EXPECT_FALSE(spaced.error().empty());
  EXPECT_EQ(client->egress().entries().size(), 1u);
}

TEST(GetPageText, OversizedPagesAreErrors) {
  FakeModelServer server;
  // One byte above the limit makes the whole page an error; the client does not hand back a
  // shortened text.
  server.on("GET", "/big", html_page(std::string(kWebMaxPageBytes + 1, 'a')));
  const auto client = build_search_client("/tmp/unused", fixed_env({}));
  const auto page = get_page_text(*client, server.base_url() + "/big", seconds(20), "web_fetch");
  EXPECT_FALSE(page.has_value());
}

}  // namespace
}  // namespace kavrik
