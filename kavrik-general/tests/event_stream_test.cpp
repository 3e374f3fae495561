#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <string>
#include <vector>

#include "kavrik_general/events/web_event_hub.h"
#include "support/test_server.h"

namespace kavrik::general {
namespace {

using testing::data_lines;
using testing::SseReader;
using testing::TestServer;

constexpr std::string_view kRetry = "retry: 3000\n\n";

TEST(EventStream, RetryFirstThenOnlyEventsPublishedAfterConnecting) {
  TestServer server;
  emit_note(*server.state().events, "before anyone listens");
  SseReader reader(server);
  ASSERT_TRUE(reader.wait_for(kRetry));
  EXPECT_EQ(reader.head().status, 200);
  EXPECT_EQ(reader.head().header("Content-Type").value_or(""), "text/event-stream");
  EXPECT_EQ(reader.head().header("Cache-Control").value_or(""), "no-cache");
  emit_note(*server.state().events, "hello");
  emit_web_event(*server.state().events, "ask", base::Json{{"tool", "bash"}},
                 base::Json{{"ask_id", "a1"}});
  ASSERT_TRUE(reader.wait_for("\"a1\"}\n\n"));
  EXPECT_EQ(reader.text(),
            "retry: 3000\n\n"
            "data: {\"id\":2,\"type\":\"note\",\"data\":\"hello\"}\n\n"
            "data: {\"id\":3,\"type\":\"ask\",\"data\":{\"tool\":\"bash\"},\"ask_id\":\"a1\"}\n\n");
}

TEST(EventStream, EveryReaderSeesTheSameEventsInOrder) {
  TestServer server;
  SseReader first(server);
  SseReader second(server);
  ASSERT_TRUE(first.wait_for(kRetry));
  ASSERT_TRUE(second.wait_for(kRetry));
  for (int i = 0; i < 100; ++i) emit_web_event(*server.state().events, "tok", std::to_string(i));
  ASSERT_TRUE(first.wait_for("\"data\":\"99\"}"));
  ASSERT_TRUE(second.wait_for("\"data\":\"99\"}"));
  EXPECT_EQ(data_lines(first.text()).size(), 100u);
  EXPECT_EQ(first.text(), second.text());
}

TEST(EventStream, PingsAfterSilence) {
  TestServer server({.ping_interval = std::chrono::milliseconds(30)});
  SseReader reader(server);
  ASSERT_TRUE(reader.wait_for(": ping\n\n"));
  EXPECT_TRUE(reader.text().starts_with("retry: 3000\n\n: ping\n\n"));
  const std::size_t seen = reader.text().size();
  emit_note(*server.state().events, "x");
  ASSERT_TRUE(reader.wait_for("\"data\":\"x\"}\n\n", seen));
  ASSERT_TRUE(reader.wait_for(": ping\n\n", reader.text().find("\"data\":\"x\"")));
}

TEST(EventStream, HeadAnswersWithoutOpeningAStream) {
  TestServer server;
  const auto head = server.send("HEAD", "/api/events");
  EXPECT_EQ(head.head.status, 200);
  EXPECT_EQ(head.head.header("Content-Type").value_or(""), "text/event-stream");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(server.state().streams.open(), 0u);
}

TEST(EventStream, AtMostSixteenStreamsWhileOtherRequestsGoOn) {
  TestServer server({.ping_interval = std::chrono::milliseconds(20)});
  std::vector<std::unique_ptr<SseReader>> readers;
  for (std::size_t i = 0; i < kMaxEventStreams; ++i) {
    readers.push_back(std::make_unique<SseReader>(server));
    ASSERT_TRUE(readers.back()->wait_for(kRetry));
  }
  const auto refused = server.get("/api/events");
  EXPECT_EQ(refused.head.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"too_many_streams"})");
  EXPECT_EQ(refused.head.header("Cache-Control").value_or(""), "no-store");
  // The refusal ends its connection at once instead of keeping it, and a
  // worker, for a next request that will not come.
  const std::string raw = testing::raw_exchange(
      server.server->port(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(server.server->port()) + "\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 503")) << raw;
  EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
  // The workers are not all held by the streams.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(server.get("/api/prefs").head.status, 200);
  // A reader that leaves gives its place back, and the others carry on.
  readers.front()->close();
  readers.erase(readers.begin());
  server.state().streams.wait_until_open(kMaxEventStreams - 1);
  SseReader again(server);
  ASSERT_TRUE(again.wait_for(kRetry));
  emit_note(*server.state().events, "still here");
  EXPECT_TRUE(again.wait_for("still here"));
  for (auto& reader : readers) EXPECT_TRUE(reader->wait_for("still here"));
}

// A stream read over a plain socket whose receive window is kept small, so
// that a reader that stops reading holds back the server's writer soon.
class SlowSocketReader {
 public:
  explicit SlowSocketReader(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 64 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    timeval guard{testing::kGuard.count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    EXPECT_TRUE(send(request_text("/api/events", port)));
  }
  static std::string request_text(std::string_view path, std::uint16_t port) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
  }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server ends the connection; false when the guard ran
  // out first.
  bool read_to_end() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  SlowSocketReader(const SlowSocketReader&) = delete;
  SlowSocketReader& operator=(const SlowSocketReader&) = delete;
  ~SlowSocketReader() { ::close(fd_); }

  bool read_until(std::string_view needle) {
    std::vector<char> buffer(1 << 16);
    while (text.find(needle, checked_) == std::string::npos) {
      checked_ = text.size() > needle.size() ? text.size() - needle.size() : 0;
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got <= 0) return false;
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return true;
  }

  std::string text;

 private:
  int fd_ = -1;
  std::size_t checked_ = 0;
};

// A refused stream's connection ends with its answer, even while the client
// keeps its end open: the library would keep it for a next request, and a
// worker with it.
TEST(EventStream, ARefusedStreamEndsItsConnectionAtOnce) {
  TestServer server;
  std::vector<std::unique_ptr<SseReader>> readers;
  for (std::size_t i = 0; i < kMaxEventStreams; ++i) {
    readers.push_back(std::make_unique<SseReader>(server));
    ASSERT_TRUE(readers.back()->wait_for(kRetry));
  }
  const std::uint16_t port = server.server->port();
  SlowSocketReader refused(port);
  ASSERT_TRUE(refused.read_until(R"({"error":"too_many_streams"})"));
  EXPECT_TRUE(refused.text.starts_with("HTTP/1.1 503")) << refused.text;
  EXPECT_NE(refused.text.find("\r\nConnection: close\r\n"), std::string::npos) << refused.text;
  // A next request on the same connection finds it ended, not answered.
  refused.send(SlowSocketReader::request_text("/api/prefs", port));
  ASSERT_TRUE(refused.read_to_end());
  EXPECT_TRUE(refused.text.ends_with(R"({"error":"too_many_streams"})")) << refused.text;
}

// Streams whose clients left give their places back while they wait, long
// before the next ping would find the connections gone.
TEST(EventStream, StreamsWhoseClientsLeftGiveTheirPlacesBack) {
  TestServer server({.ping_interval = 10 * testing::kGuard});
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<SseReader>> readers;
    for (std::size_t i = 0; i < kMaxEventStreams; ++i) {
      readers.push_back(std::make_unique<SseReader>(server));
      ASSERT_TRUE(readers.back()->wait_for(kRetry));
    }
    for (auto& reader : readers) reader->close();
    ASSERT_TRUE(testing::eventually([&] { return server.state().streams.open() == 0; }));
  }
  SseReader again(server);
  ASSERT_TRUE(again.wait_for(kRetry));
  EXPECT_EQ(again.head().status, 200);
}

TEST(EventStream, ReaderFarBehindSkipsAheadAndKeepsReading) {
  TestServer server;
  auto& hub = *server.state().events;
  SlowSocketReader reader(server.server->port());
  ASSERT_TRUE(reader.read_until(kRetry));
  // The reader stops taking bytes: the server's writer blocks once the
  // socket buffers are full, and its stream falls behind in the ring. The
  // writer may have taken up to a whole ring in one batch before it
  // blocked; twice the ring and more after that batch makes it lose some
  // whenever it took it.
  const std::string payload(32 * 1024, 'p');
  const std::uint64_t events = 3 * kWebEventRing;
  for (std::uint64_t i = 0; i < events; ++i) emit_web_event(hub, "tok", payload);
  emit_note(hub, "last");
  ASSERT_TRUE(reader.read_until("\"data\":\"last\"}\n\n"));
  std::vector<std::uint64_t> ids;
  for (const auto& line : data_lines(reader.text)) {
    ASSERT_TRUE(line.starts_with("{\"id\":")) << line.substr(0, 40);
    ids.push_back(std::stoull(line.substr(6)));
    const bool whole =
        line.ends_with("\"data\":\"" + payload + "\"}") || line.ends_with("\"data\":\"last\"}");
    EXPECT_TRUE(whole) << ids.back();
  }
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), events + 1);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // What reached the socket before the writer blocked (one batch of it may
  // be large, depending on how far the ring had filled when the writer took
  // it, and it may be nothing, when the writer first ran after the ring had
  // wrapped), then a gap, then the ring. The stream's start counts as id 0.
  std::vector<std::uint64_t> from_start = {0};
  from_start.insert(from_start.end(), ids.begin(), ids.end());
  const auto gap = std::adjacent_find(from_start.begin(), from_start.end(),
                                      [](std::uint64_t a, std::uint64_t b) { return b != a + 1; });
  EXPECT_NE(gap, from_start.end()) << "the reader skipped nothing";
  EXPECT_GE(ids.size(), kWebEventRing);
  // After the gap the ids run on without holes: the oldest held events.
  EXPECT_EQ(ids.back() - ids[ids.size() - kWebEventRing], kWebEventRing - 1);
}

}  // namespace
}  // namespace kavrik::general
