#include "http/plain_http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kavrik_conversation/ollama/ollama_server.h"
#include "kavrik_conversation/process/child_process.h"
#include "support/answer_wait.h"
#include "support/fake_model_server.h"

namespace kavrik::detail {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;
using testing::kAnswerWait;

struct TargetCase {
  std::string url;
  std::string host;
  std::uint16_t port;
  std::string path;
  std::string host_header;
};

TEST(PlainHttpTarget, ReadsPlainLocalUrls) {
  const std::vector<TargetCase> cases = {
      {"http://127.0.0.1:11434/api/tags", "127.0.0.1", 11434, "/api/tags", "127.0.0.1:11434"},
      {"HTTP://LocalHost/api/tags", "localhost", 80, "/api/tags", "localhost"},
      {"http://[::1]:8080", "::1", 8080, "/", "[::1]:8080"},
      {"http://127.0.0.2:1/a//b", "127.0.0.2", 1, "/a//b", "127.0.0.2:1"},
      {"http://192.168.1.20:11434/ollama/api/tags", "192.168.1.20", 11434, "/ollama/api/tags",
       "192.168.1.20:11434"},
      {"http://0.0.0.0:11434", "0.0.0.0", 11434, "/", "0.0.0.0:11434"},
      {"http://[2001:db8::5]/x", "2001:db8::5", 80, "/x", "[2001:db8::5]"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto target = plain_http_target(c.url);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->path, c.path);
    EXPECT_EQ(target->host_header, c.host_header);
  }
}

TEST(PlainHttpTarget, LeavesEverythingElseToLibcurl) {
  for (const char* url : {
           "https://127.0.0.1:11434/api/tags",
           "http://ollama.lan:11434/api/tags",
           "http://localhost.:11434/",
           "http://user:secret@127.0.0.1:11434/",
           "http://127.0.0.1:0/",
           "http://127.0.0.1:65536/",
           "http://127.0.0.1:/",
           "http://127.0.0.1:11434x/",
           "http://127.1:11434/",
           "http://[::1/",
           "http://[fe80::1%25eth0]:11434/",
           "http://127.0.0.1/a%20b",
           "http://127.0.0.1/api/tags?x=1",
           "http://127.0.0.1/api#tags",
           "http://127.0.0.1/a/../api/tags",
           "http://127.0.0.1/api/.",
           "http://127.0.0.1/a b",
           " http://127.0.0.1/",
           "http:/127.0.0.1/",
           "127.0.0.1:11434",
       }) {
    EXPECT_FALSE(plain_http_target(url)) << url;
  }
}

TEST(PlainHttpTarget, AProxyIsUsedUnlessTheNoProxyListNamesTheServer) {
  const auto loopback = *plain_http_target("http://127.0.0.1:11434");
  const auto local_name = *plain_http_target("http://LocalHost:11434");
  const auto v6 = *plain_http_target("http://[::1]:11434");
  const auto elsewhere = *plain_http_target("http://192.168.1.20:11434");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    const EnvLookup env = fixed_env({{name, "http://proxy.lan:3128"}});
    EXPECT_TRUE(proxy_applies(loopback, env));
    EXPECT_TRUE(proxy_applies(elsewhere, env));
  }
  EXPECT_FALSE(proxy_applies(elsewhere, fixed_env({{"http_proxy", "  "}})));
  EXPECT_FALSE(proxy_applies(elsewhere, fixed_env({{"https_proxy", "http://proxy.lan:3128"}})));
  EXPECT_FALSE(proxy_applies(elsewhere, fixed_env({})));

  struct NoProxyCase {
    std::string variable;
    std::string list;
    const PlainHttpTarget* target;
    bool proxied;
  };
  const std::vector<NoProxyCase> cases = {
      {"no_proxy", "*", &elsewhere, false},
      {"no_proxy", "example.org, 127.0.0.1", &loopback, false},
      {"NO_PROXY", "localhost", &local_name, false},
      {"no_proxy", ".LOCALHOST", &local_name, false},
      {"no_proxy", "[::1]", &v6, false},
      {"no_proxy", "localhost", &loopback, true},
      {"no_proxy", "127.0.0.10", &loopback, true},
      {"no_proxy", " ", &loopback, true},
  };
  for (const NoProxyCase& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.list + " " + c.target->host);
    const EnvLookup env =
        fixed_env({{"http_proxy", "http://proxy.lan:3128"}, {c.variable, c.list}});
    EXPECT_EQ(proxy_applies(*c.target, env), c.proxied);
  }
}

PlainHttpTarget target_of(const std::string& base_url, const std::string& path = "/api/tags") {
  auto target = plain_http_target(base_url + path);
  EXPECT_TRUE(target) << base_url;
  return target.value_or(PlainHttpTarget{});
}

TEST(PlainHttpProbe, ReportsTheStatusOfTheAnswer) {
  FakeModelServer server;
  server.on("GET", "/api/tags",
            FakeReply::json(R"({"models":[)" + std::string(1024 * 1024, ' ') + "]}"));
  server.on("GET", "/api/tags", FakeReply::json("{}", 500));
  const auto ok = probe_http_head(target_of(server.base_url()), kAnswerWait);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_FALSE(ok->has_location);
  const auto failed = probe_http_head(target_of(server.base_url()), kAnswerWait);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  const auto missing = probe_http_head(target_of(server.base_url(), "/api/none"), kAnswerWait);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/tags");
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("User-Agent"), "kavrik");
}

TEST(PlainHttpProbe, ARedirectCarriesItsLocation) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::redirect(307, "/v2/api/tags"));
  const auto head = probe_http_head(target_of(server.base_url()), kAnswerWait);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 307);
  EXPECT_TRUE(head->has_location);
  EXPECT_TRUE(is_followed_redirect(head->status));
  EXPECT_FALSE(is_followed_redirect(304));
}

TEST(PlainHttpProbe, NothingListeningIsNoAnswer) {
  EXPECT_FALSE(probe_http_head(target_of(testing::unused_loopback_url()), milliseconds(500)));
}

TEST(PlainHttpProbe, AServerSlowerThanTheTimeOutIsNoAnswer) {
  FakeModelServer server;
  FakeReply stalled = FakeReply::json("{}");
  stalled.stall_before_head = true;
  server.on("GET", "/api/tags", stalled);
  EXPECT_FALSE(probe_http_head(target_of(server.base_url()), milliseconds(200)));
  EXPECT_FALSE(probe_http_head(target_of(server.base_url()), milliseconds(0)));
  server.release();
}

// Accepts one connection on 127.0.0.1, reads the request head, writes the
// given bytes and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 4);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
      if (!peer.valid()) return;
      char buffer[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request_.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    });
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  ~OneShotServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request as received, once the answer has been sent.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

struct AnswerCase {
  std::string answer;
  std::optional<std::uint16_t> status;
};

TEST(PlainHttpProbe, ReadsTheFinalHeadOfRawAnswers) {
  const std::vector<AnswerCase> cases = {
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204},
      {"HTTP/1.0 200 OK\nContent-Length: 0\n\n", 200},
      {"HTTP/1.1 200\r\n\r\n", 200},
      {"HTTP/1.1 302 Found\r\nlocation:  \r\n\r\n", 302},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", std::nullopt},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", std::nullopt},
      {"HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 0200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300 * 1024, 'x') + "\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    OneShotServer server(c.answer);
    const auto head = probe_http_head(target_of(server.base_url()), kAnswerWait);
    ASSERT_EQ(head.has_value(), c.status.has_value());
    if (head) {
      EXPECT_EQ(head->status, *c.status);
      EXPECT_FALSE(head->has_location);
    }
  }
}

TEST(PlainHttpProbe, SendsAPlainRequest) {
  OneShotServer server("HTTP/1.1 200 OK\r\n\r\n");
  const auto target = plain_http_target(server.base_url() + "/ollama/api/tags");
  ASSERT_TRUE(target);
  ASSERT_TRUE(probe_http_head(*target, kAnswerWait));
  EXPECT_EQ(server.request(),
            "GET /ollama/api/tags HTTP/1.1\r\nHost: " + server.base_url().substr(7) +
                "\r\nUser-Agent: kavrik\r\nAccept: */*\r\nConnection: "
                "close\r\n\r\n");
}

TEST(EngineReachable, FollowsARedirectThroughLibcurl) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::redirect(302, "/v2/api/tags"));
  server.on("GET", "/v2/api/tags", FakeReply::json(R"({"models":[]})"));
  EXPECT_TRUE(engine_reachable(server.base_url(), kAnswerWait, fixed_env({})));
  FakeModelServer gone;
  gone.on("GET", "/api/tags", FakeReply::redirect(302, "/v2/api/tags"));
  EXPECT_FALSE(engine_reachable(gone.base_url(), kAnswerWait, fixed_env({})));
}

// Sets a variable of the process for one test; libcurl reads proxies from
// there.
class ScopedProcessVariable {
 public:
  ScopedProcessVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ScopedProcessVariable(const ScopedProcessVariable&) = delete;
  ScopedProcessVariable& operator=(const ScopedProcessVariable&) = delete;
  ~ScopedProcessVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(EngineReachable, AServerElsewhereIsAskedThroughTheProxy) {
  OneShotServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const ScopedProcessVariable variable("http_proxy", proxy.base_url());
  // 192.0.2.0/24 is reserved for documentation: only the proxy can answer.
  EXPECT_TRUE(engine_reachable("http://192.0.2.1:11434", kAnswerWait, process_env()));
  EXPECT_TRUE(proxy.request().starts_with("GET http://192.0.2.1:11434/api/tags HTTP/1.1\r\n"))
      << proxy.request();
}

TEST(EngineReachable, ALoopbackServerIsAskedThroughAProxyAsLibcurlWould) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
  {
    // The chat's own requests would go to the proxy as well.
    OneShotServer proxy("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    const ScopedProcessVariable variable("http_proxy", proxy.base_url());
    EXPECT_FALSE(engine_reachable(server.base_url(), kAnswerWait, process_env()));
    EXPECT_TRUE(proxy.request().starts_with("GET " + server.base_url() + "/api/tags HTTP/1.1\r\n"))
        << proxy.request();
  }
  const EnvLookup exempt =
      fixed_env({{"http_proxy", testing::unused_loopback_url()}, {"no_proxy", "127.0.0.1"}});
  EXPECT_TRUE(engine_reachable(server.base_url(), kAnswerWait, exempt));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace kavrik::detail
