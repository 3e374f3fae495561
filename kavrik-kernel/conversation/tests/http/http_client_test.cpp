#include "kavrik_conversation/http/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Runs a call on another thread and moves the clock past `step` until the
// call returns: the call sees the time out as soon as it is waiting,
// however slowly the machine runs, and never before.
template <typename Call>
auto with_time_passing(base::ManualClock& clock, milliseconds step, Call call) {
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(milliseconds(5)) != std::future_status::ready) {
    clock.advance(step);
  }
  return result.get();
}

HttpRequest post(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-secret"}};
  return request;
}

TEST(HttpClientTest, SendsTheRequestAndBuffersTheAnswer) {
  FakeModelServer server;
  FakeReply reply = FakeReply::json(R"({"ok":true})", 201);
  reply.headers.emplace_back("X-Trace", "t1");
  server.on("POST", "/v1/chat/completions", reply);

  HttpClient client;
  auto response = client.send(post(server.base_url() + "/v1/chat/completions?x=1", "{\"a\":1}"));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->head.status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->head.header("x-trace"), "t1");
  EXPECT_FALSE(response->head.header("X-Missing").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions?x=1");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST(HttpClientTest, AnErrorStatusIsAnAnswerNotAFailure) {
  FakeModelServer server;
  server.on("GET", "/missing", FakeReply::json("model not found", 404));
  auto response = HttpClient().send(get(server.base_url() + "/missing"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->head.status, 404);
  EXPECT_FALSE(response->head.is_success());
  EXPECT_EQ(response->body, "model not found");
}

TEST(HttpClientTest, StreamsTheBodyInOrderAfterTheHead) {
  FakeModelServer server;
  server.on("POST", "/stream", FakeReply::sse({"one", "two", "[DONE]"}));
  std::vector<std::string> events;
  HttpStreamHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    events.push_back("head " + std::to_string(head.status));
  };
  std::string body;
  handlers.on_chunk = [&](std::string_view chunk) {
    EXPECT_FALSE(chunk.empty());
    if (events.size() == 1) {
      events.push_back("body");
    }
    body.append(chunk);
    return true;
  };
  auto head = HttpClient().send_streamed(post(server.base_url() + "/stream", "{}"), handlers);
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "body"}));
  EXPECT_EQ(body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
}

TEST(HttpClientTest, RefusedConnectionIsAConnectFailureWithTheSystemCause) {
  const std::string url = testing::unused_loopback_url();
  const std::string with_credentials = "http://user:hunter2@" + url.substr(7) + "/v1/models";
  auto response = HttpClient().send(get(with_credentials));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(response.error().is_connect());
  EXPECT_FALSE(response.error().is_timeout());
  EXPECT_EQ(response.error().cause, "Connection refused");
  EXPECT_TRUE(
      response.error().text.starts_with("error sending request for url (" + url + "/v1/models): "))
      << response.error().text;
  EXPECT_EQ(response.error().text.find("hunter2"), std::string::npos);
}

// A loopback listener whose accept queue is full: the kernel drops further
// connection attempts, so they neither succeed nor fail until a time-out.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (int filler : fillers_) {
      ::close(filler);
    }
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/models"; }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  int port_ = 0;
};

TEST(HttpClientTest, ConnectTimeoutIsAConnectFailure) {
  FullListener listener;
  HttpClientOptions options;
  options.connect_timeout = milliseconds(200);
  auto response = HttpClient(options).send(get(listener.url()));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpErrorKind::Timeout) << response.error().text;
  EXPECT_EQ(response.error().timeout, HttpTimeout::Connect);
  EXPECT_TRUE(response.error().is_connect());
  EXPECT_FALSE(response.error().head_received);
  EXPECT_TRUE(response.error().text.starts_with("error sending request for url ("))
      << response.error().text;
  // The same text on every run, whichever way libcurl noticed the time running out.
  EXPECT_EQ(response.error().cause, "Connection timed out");
}

TEST(HttpClientTest, ReadTimeoutBeforeAndDuringTheBody) {
  FakeModelServer server;
  FakeReply silent = FakeReply::json("{}");
  silent.stall_before_head = true;
  server.on("GET", "/silent", silent);
  FakeReply stalls = FakeReply::sse({"a", "b"});
  stalls.stall_after_chunks = 1;
  server.on("GET", "/stalls", stalls);

  base::ManualClock clock;
  HttpClientOptions options;
  options.read_timeout = milliseconds(400);
  options.clock = &clock;
  const HttpClient client(options);

  auto before = with_time_passing(clock, milliseconds(401),
                                  [&] { return client.send(get(server.base_url() + "/silent")); });
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(before.error().timeout, HttpTimeout::Read);
  EXPECT_FALSE(before.error().head_received);
  EXPECT_FALSE(before.error().body_started);

  // The clock moves only once the first chunk has been handed out.
  std::string seen;
  std::promise<void> first_chunk;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&, told = false](std::string_view chunk) mutable {
    seen.append(chunk);
    if (!std::exchange(told, true)) first_chunk.set_value();
    return true;
  };
  auto during = std::async(std::launch::async, [&] {
    return client.send_streamed(get(server.base_url() + "/stalls"), handlers);
  });
  first_chunk.get_future().wait();
  while (during.wait_for(milliseconds(5)) != std::future_status::ready) {
    clock.advance(milliseconds(401));
  }
  auto stopped = during.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().timeout, HttpTimeout::Read);
  EXPECT_TRUE(stopped.error().head_received);
  EXPECT_TRUE(stopped.error().body_started);
  EXPECT_EQ(seen, "data: a\n\n");
  server.release();
}

TEST(HttpClientTest, TimeSpentInAHandlerIsNotServerSilence) {
  FakeModelServer server;
  FakeReply stalls = FakeReply::sse({"a", "b"});
  stalls.stall_after_chunks = 1;
  server.on("GET", "/stalls", stalls);

  base::ManualClock clock;
  HttpClientOptions options;
  options.read_timeout = milliseconds(100);
  options.clock = &clock;
  std::string seen;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen == "data: a\n\n") {
      // The next chunk is on its way while the receiver is still busy, for
      // longer than the read time-out.
      server.release();
      server.wait_for_chunks_written(2);
      clock.advance(milliseconds(250));
    }
    return true;
  };
  auto head = HttpClient(options).send_streamed(get(server.base_url() + "/stalls"), handlers);
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(seen, "data: a\n\ndata: b\n\n");
}

TEST(HttpClientTest, TotalTimeoutCoversTheWholeExchange) {
  FakeModelServer server;
  FakeReply slow = FakeReply::sse({"a", "b"});
  slow.stall_after_chunks = 1;
  server.on("GET", "/slow", slow);
  base::ManualClock clock;
  HttpClientOptions options;
  options.total_timeout = std::chrono::minutes(10);
  options.clock = &clock;
  // The clock moves only once the first chunk has arrived, so the time runs
  // out while the body is being read.
  std::promise<void> first_chunk;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&, told = false](std::string_view) mutable {
    if (!std::exchange(told, true)) first_chunk.set_value();
    return true;
  };
  auto exchange = std::async(std::launch::async, [&] {
    return HttpClient(options).send_streamed(get(server.base_url() + "/slow"), handlers);
  });
  first_chunk.get_future().wait();
  while (exchange.wait_for(milliseconds(5)) != std::future_status::ready) {
    clock.advance(std::chrono::minutes(11));
  }
  auto response = exchange.get();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(response.error().timeout, HttpTimeout::Total);
  EXPECT_TRUE(response.error().text.starts_with("error reading response body for url"))
      << response.error().text;
  server.release();
}

TEST(HttpClientTest, CancelFlagAndHandlerStopEndTheTransfer) {
  FakeModelServer server;
  FakeReply endless = FakeReply::sse({"a", "b"});
  endless.stall_after_chunks = 1;
  server.on("GET", "/endless", endless);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  HttpRequest request = get(server.base_url() + "/endless");
  request.cancel = flag;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view) {
    flag->store(true);
    return true;
  };
  auto cancelled = HttpClient().send_streamed(request, handlers);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, HttpErrorKind::Cancelled);

  handlers.on_chunk = [](std::string_view) { return false; };
  auto stopped = HttpClient().send_streamed(get(server.base_url() + "/endless"), handlers);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Cancelled);
  server.release();
}

TEST(HttpClientTest, ABodyOverTheCapIsCutOff) {
  FakeModelServer server;
  server.on("GET", "/big", FakeReply::json(std::string(5000, 'x')));
  FakeReply streamed;
  streamed.chunks = {std::string(60, 'a'), std::string(60, 'b')};
  server.on("GET", "/big-stream", streamed);

  HttpRequest request = get(server.base_url() + "/big");
  request.max_body_bytes = 100;
  auto whole = HttpClient().send(request);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, HttpErrorKind::BodyTooLarge);
  EXPECT_NE(whole.error().text.find("response body larger than 100 bytes"), std::string::npos);

  request.url = server.base_url() + "/big-stream";
  std::size_t delivered = 0;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    delivered += chunk.size();
    return true;
  };
  auto stream = HttpClient().send_streamed(request, handlers);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind, HttpErrorKind::BodyTooLarge);
  EXPECT_LE(delivered, 100u);
}

TEST(HttpClientTest, ADroppedConnectionMidBodyIsATransportFailure) {
  FakeModelServer server;
  FakeReply broken = FakeReply::sse({"a"});
  broken.drop_after_chunks = true;
  server.on("GET", "/broken", broken);
  auto response = HttpClient().send(get(server.base_url() + "/broken"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpErrorKind::Transport);
  EXPECT_TRUE(response.error().head_received);
}

TEST(HttpClientTest, FollowsRedirectsUnderItsOwnRules) {
  FakeModelServer server;
  FakeModelServer other;
  server.on("POST", "/old", FakeReply::redirect(303, "/new"));
  server.on("GET", "/new", FakeReply::json("new"));
  server.on("POST", "/keep", FakeReply::redirect(307, "/kept"));
  server.on("POST", "/kept", FakeReply::json("kept"));
  server.on("POST", "/away", FakeReply::redirect(307, other.base_url() + "/landing"));
  other.on("POST", "/landing", FakeReply::json("landed"));

  const HttpClient client;
  auto see_other = client.send(post(server.base_url() + "/old", "{}"));
  ASSERT_TRUE(see_other.has_value()) << see_other.error().text;
  EXPECT_EQ(see_other->body, "new");
  EXPECT_EQ(see_other->head.url, server.base_url() + "/new");

  auto temporary = client.send(post(server.base_url() + "/keep", "{\"k\":1}"));
  ASSERT_TRUE(temporary.has_value());
  EXPECT_EQ(temporary->body, "kept");

  auto away = client.send(post(server.base_url() + "/away", "{}"));
  ASSERT_TRUE(away.has_value());
  EXPECT_EQ(away->body, "landed");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "{\"k\":1}");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer sk-secret");
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].header("Authorization").has_value());
}

TEST(HttpClientTest, RedirectLimits) {
  FakeModelServer server;
  server.on("GET", "/loop", FakeReply::redirect(302, "/loop"));
  HttpClientOptions options;
  options.max_redirects = 3;
  auto looped = HttpClient(options).send(get(server.base_url() + "/loop"));
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().kind, HttpErrorKind::TooManyRedirects);
  EXPECT_EQ(server.requests().size(), 4u);

  options.max_redirects = 0;
  auto as_is = HttpClient(options).send(get(server.base_url() + "/loop"));
  ASSERT_TRUE(as_is.has_value());
  EXPECT_EQ(as_is->head.status, 302);
  EXPECT_EQ(as_is->head.header("Location"), "/loop");
}

TEST(HttpClientTest, RedirectHookSeesEachFollowedHop) {
  FakeModelServer server;
  server.on("GET", "/a", FakeReply::redirect(302, "/b"));
  server.on("GET", "/b", FakeReply::redirect(301, server.base_url() + "/c"));
  server.on("GET", "/c", FakeReply::json("{}"));
  server.on("GET", "/loop", FakeReply::redirect(302, "/loop"));
  std::vector<std::string> hops;
  HttpClientOptions options;
  options.max_redirects = 2;
  options.on_redirect = [&hops](const std::string& url) { hops.push_back(url); };
  const HttpClient client(options);
  auto landed = client.send(get(server.base_url() + "/a"));
  ASSERT_TRUE(landed.has_value());
  EXPECT_EQ(hops, (std::vector<std::string>{server.base_url() + "/b", server.base_url() + "/c"}));

  hops.clear();
  auto looped = client.send(get(server.base_url() + "/loop"));
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(hops,
            (std::vector<std::string>{server.base_url() + "/loop", server.base_url() + "/loop"}));
}

TEST(HttpClientTest, RequestsThatCannotBeSentAreRejected) {
  HttpRequest injected = get("http://127.0.0.1:9/");
  injected.headers = {{"X-A", "v\r\nX-Evil: 1"}};
  auto header = HttpClient().send(injected);
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().kind, HttpErrorKind::InvalidRequest);

  auto scheme = HttpClient().send(get("file:///etc/passwd"));
  ASSERT_FALSE(scheme.has_value());
  EXPECT_EQ(scheme.error().kind, HttpErrorKind::InvalidRequest);
}

TEST(HttpClientTest, TlsToAPeerThatDoesNotSpeakItIsATlsFailure) {
  FakeModelServer server;
  const std::string url = "https://" + server.base_url().substr(7) + "/v1/models";
  auto response = HttpClient().send(get(url));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpErrorKind::Tls) << response.error().text;
}

TEST(HttpClientTest, AnExceptionFromAHandlerPropagatesAfterTheTransfer) {
  FakeModelServer server;
  server.on("GET", "/x", FakeReply::sse({"a"}));
  HttpStreamHandlers handlers;
  handlers.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("handler failed"); };
  EXPECT_THROW((void)HttpClient().send_streamed(get(server.base_url() + "/x"), handlers),
               std::runtime_error);
}

TEST(HttpClientTest, UrlForDisplayDropsCredentials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1"},
      {"https://token@host.example/v1?x=a@b", "https://host.example/v1?x=a@b"},
      {"http://a:b@c@host:8080", "http://host:8080"},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"http://host/path@x", "http://host/path@x"},
      {"not a url", "not a url"},
      {"user:secret@127.0.0.1:11434", "127.0.0.1:11434"},
      {"token@host.example/v1", "host.example/v1"},
      {"host.example/v1@x", "host.example/v1@x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_display(url), shown) << url;
}

}  // namespace
}  // namespace kavrik
