/*
 * Checks the HTTP server from the outside: requests go to a server running inside the test
 * process, and the status, headers and body that come back are compared with exact values. Most
 * checks are tables of cases run in a loop, with the case named in the failure message. The page
 * is also built directly through serve_web_index(), where a test needs its own environment without
 * a server. Helpers on plain sockets look at what a client library hides: the addresses that
 * accept a connection and the length of the listening queue. Tests that need a server start their
 * own, so settings written by one do not reach another.
 */
#include "kavrik_general/api/api_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrik_general/api/static_content.h"
#include "support/test_server.h"

namespace kavrik::general {
namespace {

using testing::Headers;
using testing::TestServer;

// One request and its expected answer. An empty body means that the body is not compared from the
// table, and allow counts for a 405 alone.
struct StatusCase {
  std::string method;
  std::string path;
  int status;
  std::string body;
  std::string allow;
};

// An unknown path is a 404 whatever the method, and a trailing slash makes a path unknown. A known
// path with the wrong method is a 405 that lists the right ones. The query takes no part in the
// match.
TEST(ApiServer, RoutesByExactPathAndMethod) {
  TestServer server;
  const std::vector<StatusCase> cases = {
      {"GET", "/nowhere", 404, "{}", ""},
      {"POST", "/nowhere", 404, "{}", ""},
      {"DELETE", "/api/prefs/x", 404, "{}", ""},
      {"GET", "/api/status/", 404, "{}", ""},
      {"GET", "/api", 404, "{}", ""},
      {"POST", "/api/status", 405, "", "GET,HEAD"},
      {"GET", "/api/chat", 405, "", "POST"},
      {"PUT", "/api/prefs", 405, "", "GET,HEAD,POST"},
      {"DELETE", "/", 405, "", "GET,HEAD"},
      {"GET", "/api/prefs?x=1", 200, "", ""},
      {"GET", "/api/plan", 200, R"({"plan":[]})", ""},
  };
  for (const auto& c : cases) {
    const auto reply = server.send(c.method, c.path);
    EXPECT_EQ(reply.head.status, c.status) << c.method << " " << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
    // The table leaves the body of a 405 empty, which skips the comparison above, so its emptiness
    // is checked here.
    if (c.status == 405) {
      EXPECT_EQ(reply.body, "");
      EXPECT_EQ(reply.head.header("Allow").value_or(""), c.allow) << c.method << " " << c.path;
    }
    if (c.status == 404) {
      EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
      EXPECT_EQ(reply.head.header("Content-Type").value_or(""), "application/json");
    }
  }
}

TEST(ApiServer, ServesThePageOnBothPathsAndHeadWithoutBody) {
  TestServer server;
  const auto root = server.get("/");
  const auto index = server.get("/index.html");
  EXPECT_EQ(root.head.status, 200);
  EXPECT_EQ(root.body, builtin_web_index());
  EXPECT_EQ(index.body, root.body);
  EXPECT_EQ(root.head.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_EQ(root.head.header("Cache-Control").value_or(""), "no-store");
  const auto head = server.send("HEAD", "/");
  EXPECT_EQ(head.head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.head.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  // The same length as GET's (compressed alike when the client accepts it).
  EXPECT_EQ(head.head.header("Content-Length"), root.head.header("Content-Length"));
  EXPECT_EQ(head.head.header("Content-Encoding"), root.head.header("Content-Encoding"));
}

// A short JSON answer goes out uncompressed whatever the client accepts; the
// page, which is long, is compressed when the client accepts it.
TEST(ApiServer, CompressesOnlyLongBodies) {
  TestServer server;
  const auto answer = server.post_json("/api/newchat", "{}");
  EXPECT_EQ(answer.head.status, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(answer.head.header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(answer.head.header("Content-Type").value_or(""), "application/json");
  const auto page = server.get("/");
  // Which coding was chosen is left open; the test needs only that there is one.
  EXPECT_NE(page.head.header("Content-Encoding"), std::nullopt);
}

// Neither another site (by framing the page) nor text shown in it (a reply
// of the model, a session file) can run script in the built-in page: it
// allows only its own inline blocks, by hash, and requests to this server.
TEST(ApiServer, PageForbidsFramingAndForeignContent) {
  TestServer server;
  for (const std::string method : {"GET", "HEAD"}) {
    const auto page = server.send(method, "/");
    EXPECT_EQ(page.head.header("Content-Security-Policy").value_or(""), builtin_web_index_policy())
        << method;
    EXPECT_EQ(page.head.header("X-Frame-Options").value_or(""), "DENY") << method;
  }
  const std::string policy(builtin_web_index_policy());
  // Only the length of this sample matters: 8 characters of prefix, 44 of base64 for the 32 bytes
  // of a SHA-256, and the closing quote, 53 in all. Base64 of 32 bytes ends in exactly one '=',
  // which the loop looks for at index 51.
  const std::string_view hash = "'sha256-0123456789012345678901234567890123456789012='";
  std::string shape = policy;
  // Each hash is replaced by a fixed word, so that the whole policy can be compared below without
  // changing whenever the page's script or style does.
  for (std::size_t at = shape.find("'sha256-"); at != std::string::npos;
       at = shape.find("'sha256-", at + 1)) {
    // Stops the test before the two index reads below could run past the end of a cut-off hash.
    ASSERT_LE(at + hash.size(), shape.size()) << policy;
    EXPECT_EQ(shape[at + hash.size() - 2], '=') << policy;
    EXPECT_EQ(shape[at + hash.size() - 1], '\'') << policy;
    shape.replace(at, hash.size(), "HASH");
  }
  EXPECT_EQ(shape,
            "default-src 'none'; script-src HASH; style-src HASH; img-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

  // A page from a file has inline blocks that the built-in hashes do not cover, so its policy is
  // limited to the ban on framing.
  base::testing::TempDir files;
  const auto mine = files.write("mine.html", "<script>alert(1)</script>");
  const Reply own = serve_web_index(fixed_env({{"KAVRIK_WEB_INDEX", mine.string()}}));
  EXPECT_EQ(own.header("Content-Security-Policy").value_or(""), "frame-ancestors 'none'");
  EXPECT_EQ(own.header("X-Frame-Options").value_or(""), "DENY");
}

TEST(ApiServer, PageOverrideFilesFromTheEnvironment) {
  base::testing::TempDir files;
  // The length is given because the text holds a zero byte, where a plain C string would end: 11
  // characters of markup, then the bytes 0 and 0xff make 13. The page must come back byte for
  // byte, not as checked text.
  const auto mine = files.write("mine.html", std::string("<p>mine</p>\0\xff", 13));
  const auto older = files.write("older.html", "<p>older</p>");
  const std::string missing = (files / "missing.html").string();
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The first variable decides alone once it names a file: if that file is missing, the built-in
  // page is served and the second variable is not tried. A folder in place of a file also gives
  // the built-in page.
  const std::vector<Case> cases = {
      {{{"KAVRIK_WEB_INDEX", mine.string()}}, std::string("<p>mine</p>\0\xff", 13)},
      {{{"KAVRIK_WEB_INDEX", missing}, {"DOVRIN_WEB_INDEX", older.string()}},
       std::string(builtin_web_index())},
      {{{"DOVRIN_WEB_INDEX", older.string()}}, "<p>older</p>"},
      {{{"KAVRIK_WEB_INDEX", ""}}, std::string(builtin_web_index())},
      {{{"KAVRIK_WEB_INDEX", files.path().string()}}, std::string(builtin_web_index())},
  };
  for (const auto& c : cases) {
    const Reply reply = serve_web_index(fixed_env(c.env));
    EXPECT_EQ(reply.body, c.expected) << c.env.begin()->first << "=" << c.env.begin()->second;
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  }
  // The same override once more through a running server, to show that the route uses its
  // environment.
  TestServer server({.env = {{"KAVRIK_WEB_INDEX", mine.string()}}});
  EXPECT_EQ(server.get("/").body, std::string("<p>mine</p>\0\xff", 13));
}

TEST(ApiServer, LogoIsACacheable128SquareRgbaPng) {
  TestServer server;
  const auto logo = server.get("/logo.png");
  EXPECT_EQ(logo.head.status, 200);
  EXPECT_EQ(logo.head.header("Content-Type").value_or(""), "image/png");
  EXPECT_EQ(logo.head.header("Cache-Control").value_or(""), "public, max-age=86400");
  ASSERT_EQ(logo.body, builtin_logo());
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4), so
  // a shorter body could not hold the header read below.
  ASSERT_GT(logo.body.size(), 33u);
  EXPECT_EQ(logo.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The first chunk starts at byte 8 with its 4-byte length, which puts its type at 12 and its
  // data at 16.
  EXPECT_EQ(logo.body.substr(12, 4), "IHDR");
  // Width and height (big-endian), bit depth 8, colour type 6 (RGBA).
  EXPECT_EQ(logo.body.substr(16, 10), std::string("\0\0\0\x80\0\0\0\x80\x08\x06", 10));
}

// Host and Origin must both name a loopback host with this server's own port, and Origin must use
// http. A missing port, another port or the origin "null" is refused like a foreign name.
TEST(ApiServer, RefusesRequestsThatDoNotNameThisServer) {
  TestServer server;
  const std::string port = std::to_string(server.server->port());
  struct Case {
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Origin", "http://localhost:" + port}}, 200},
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "https://127.0.0.1:" + port}}, 403},
  };
  for (const auto& c : cases) {
    // The unknown path shows that this check comes before routing: a refused request gets 403
    // there too, while an accepted one goes on to the 404.
    for (const char* path : {"/api/prefs", "/nowhere"}) {
      const auto reply = server.send("GET", path, {}, c.headers);
      const int expected = c.status == 200 && std::string(path) == "/nowhere" ? 404 : c.status;
      EXPECT_EQ(reply.head.status, expected) << c.headers.back().value << " " << path;
      if (expected == 403) {
        EXPECT_EQ(reply.body, R"({"error":"forbidden"})");
        EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
      }
    }
  }
  // A forbidden write leaves the settings alone.
  const auto post =
      server.send("POST", "/api/prefs", R"({"ui_mode":"dark"})",
                  {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(post.head.status, 403);
  EXPECT_FALSE(std::filesystem::exists(server.home / "gui_prefs.json"));
}

TEST(ApiServer, BodyLimitIs32MiB) {
  TestServer server;
  const Headers wav = {{"Content-Type", "audio/wav"}};
  // One byte above the limit.
  const auto over = server.send("POST", "/api/voice", std::string(kMaxRequestBody + 1, 'a'), wav);
  EXPECT_EQ(over.head.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(over.head.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  // The exact limit reaches the handler.
  const auto at = server.send("POST", "/api/voice", std::string(kMaxRequestBody, 'a'), wav);
  // The 400 comes from the voice handler, which finds no WAV in the letters; it proves that the
  // body passed the limit.
  EXPECT_EQ(at.head.status, 400);
  EXPECT_EQ(at.body, R"({"error":"not_a_wav"})");
  // Blanks alone are not JSON, so a 413 in place of a parse error shows that the size is judged
  // first.
  const auto json = server.send("POST", "/api/prefs", std::string(kMaxRequestBody + 1, ' '),
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(json.head.status, 413);
  EXPECT_FALSE(std::filesystem::exists(server.home / "gui_prefs.json"));
}

// The declared type is judged before the content: a body of valid JSON is still a 415 under
// another type. Only with the right type does the parser see it, and then its own message is the
// answer.
TEST(ApiServer, ReadsBodiesOnlyOfTheDeclaredKind) {
  TestServer server;
  const std::string expected_json = "Expected request with `Content-Type: application/json`";
  struct Case {
    std::string path;
    Headers headers;
    std::string body;
    int status;
    std::string text;
  };
  // In the last case the body is 5 bytes long, so the parser meets the end of input at byte 6
  // while the column still stands at 5.
  const std::vector<Case> cases = {
      {"/api/prefs", {{"Content-Type", "text/plain"}}, "{}", 415, expected_json},
      {"/api/prefs", {{"Content-Type", ""}}, "{\"ui_mode\":\"x\"}", 415, expected_json},
      {"/api/offline",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "offline=true",
       415,
       expected_json},
      {"/api/voice",
       {{"Content-Type", "application/json"}},
       "{}",
       415,
       "Expected request with `Content-Type: audio/wav`"},
      {"/api/cloud",
       {{"Content-Type", "application/json"}},
       "{\"a\":",
       400,
       "Failed to parse the request body as JSON: invalid JSON at byte 6 (line 1, column 5): "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
  };
  for (const auto& c : cases) {
    const auto reply = server.send("POST", c.path, c.body, c.headers);
    EXPECT_EQ(reply.head.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(reply.body, c.text) << c.path << " " << c.body;
  }
  // Neither settings file exists afterwards, so no refused body was stored in part.
  EXPECT_FALSE(std::filesystem::exists(server.home / "gui_prefs.json"));
  EXPECT_FALSE(std::filesystem::exists(server.home / "config.json"));
}

// IPv4 addresses of this machine other than 127.0.0.1, and 127.0.0.2.
std::vector<std::string> other_addresses() {
  std::vector<std::string> addresses = {"127.0.0.2"};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
    if (std::string(text) != "127.0.0.1") addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return addresses;
}

// Any failure counts as not connected, that of socket() included, since connect() then fails on
// the bad descriptor.
bool connects(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
  ::close(fd);
  return connected;
}

TEST(ApiServer, ListensOnTheLoopbackAddressOnly) {
  TestServer server;
  // Without this the loop below would also pass if connects() failed for some other reason.
  EXPECT_TRUE(connects("127.0.0.1", server.server->port()));
  for (const auto& address : other_addresses()) {
    EXPECT_FALSE(connects(address, server.server->port())) << address;
  }
}

// The length of the accept queue of this process's socket listening on
// `port`: for a listening socket the system reports it in TCP_INFO.
std::optional<unsigned> listen_backlog_of(std::uint16_t port) {
  // The server runs in this process, so its listening socket is among the process's own
  // descriptors, and no access to the server's internals is needed.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof(listening);
    // The call fails for descriptors that are not sockets, such as open files, and those are
    // passed over like sockets that do not listen.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
      continue;
    }
    sockaddr_in address{};
    socklen_t address_size = sizeof(address);
    // The port is stored in network byte order and is turned round before the comparison.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    socklen_t info_size = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) != 0) return std::nullopt;
    // For a listening socket Linux puts the limit of the accept queue in this field, and the
    // number of connections now waiting in tcpi_unacked.
    return info.tcpi_sacked;
  }
  return std::nullopt;
}

TEST(ApiServer, QueuesUpTo128WaitingConnections) {
  TestServer server;
  // The kernel caps the length at net.core.somaxconn, so the machine must allow at least 128. An
  // empty result compares unequal and fails the test.
  EXPECT_EQ(listen_backlog_of(server.server->port()), 128u);
}

TEST(ApiServer, BindFailsOnATakenPort) {
  // Holds the port until the test ends; the second bind must meet it while it is still listening.
  TestServer first;
  auto state = std::make_shared<ApiState>(first.home.path(), first.home / "w", fixed_env({}));
  const auto second = ApiServer::bind(state, first.server->port(), KAVRIK_HTTP_MODULE);
  // The error may be read only when there is no value, so the test stops here if the bind went
  // through.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");
}

TEST(ApiServer, AddressLine) {
  // The line is built from the port alone, with no server started; the version is part of the
  // expected text.
  EXPECT_EQ(serve_address_line(8765), "kavrik Web UI 0.5.2: http://127.0.0.1:8765  (local only)");
}

}  // namespace
}  // namespace kavrik::general
