#pragma once
// The real API server on a free loopback port, over a fresh agent home, and
// a reader of its event stream. Requests go through kavrik's HttpClient.
// Waits are for bytes the server sends; a guard of a minute turns a server
// that never sends them into a failed test instead of a hung one.
//
// Threading: use from the test's thread; SseReader reads on a thread of its
// own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <base/testing/temp_dir.h>
#include <gtest/gtest.h>

#include <kavrik_conversation/http/http_client.h>
#include <kavrik_conversation/text/env_lookup.h>

#include "kavrik_general/api/api_server.h"
#include "kavrik_general/api/api_state.h"

namespace kavrik::general::testing {

using Headers = std::vector<HttpHeader>;

inline constexpr std::chrono::seconds kGuard{60};

struct TestServerOptions {
  std::map<std::string, std::string> env;
  std::chrono::milliseconds ping_interval = kEventStreamPing;
  // The state's clock; the system's when not given.
  std::shared_ptr<const base::Clock> clock;
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {}) {
    auto state =
        std::make_shared<ApiState>(home.path(), home / "work", fixed_env(std::move(options.env)));
    state->ping_interval = options.ping_interval;
    if (options.clock) state->clock = std::move(options.clock);
    auto bound = ApiServer::bind(std::move(state), 0, KAVRIK_HTTP_MODULE);
    if (!bound) throw std::runtime_error("bind: " + bound.error());
    server = std::move(*bound);
    server->start();
  }

  ApiState& state() { return *server->state(); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  // Any request; the reply whatever its status.
  HttpResponse send(const std::string& method, std::string_view path, std::string body = {},
                    Headers headers = {}) const {
    HttpRequest request;
    request.method = method;
    request.url = url(path);
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.max_body_bytes = 64u << 20;
    auto response = client.send(request);
    if (!response) throw std::runtime_error("request failed: " + response.error().text);
    return std::move(*response);
  }
  HttpResponse get(std::string_view path, Headers headers = {}) const {
    return send("GET", path, {}, std::move(headers));
  }
  // A POST with a JSON body.
  HttpResponse post_json(std::string_view path, std::string body) const {
    return send("POST", path, std::move(body), {{"Content-Type", "application/json"}});
  }

  base::testing::TempDir home{"kavrik-general"};
  std::unique_ptr<ApiServer> server;

 private:
  HttpClient client{HttpClientOptions{.connect_timeout = std::chrono::seconds(10),
                                      .total_timeout = std::chrono::seconds(120),
                                      .max_redirects = 0}};
};

// Reads GET /api/events on a thread of its own and keeps every byte.
class SseReader {
 public:
  explicit SseReader(const TestServer& server, Headers headers = {}) {
    HttpRequest request;
    request.url = server.url("/api/events");
    request.headers = std::move(headers);
    request.cancel = cancel_;
    request.max_body_bytes = std::size_t{1} << 40;
    thread_ = std::thread([this, request] {
      HttpClient client;
      HttpStreamHandlers handlers;
      handlers.on_head = [this](const HttpResponseHead& head) {
        const std::lock_guard lock(mutex_);
        head_ = head;
        changed_.notify_all();
      };
      handlers.on_chunk = [this](std::string_view chunk) {
        std::unique_lock lock(mutex_);
        text_ += chunk;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_ || cancel_->load(); });
        return !cancel_->load();
      };
      auto result = client.send_streamed(request, handlers);
      const std::lock_guard lock(mutex_);
      if (!result) error_ = result.error().text;
      ended_ = true;
      changed_.notify_all();
    });
  }
  SseReader(const SseReader&) = delete;
  SseReader& operator=(const SseReader&) = delete;
  ~SseReader() { close(); }

  // Waits until the bytes read hold `needle` at or after `from`; false when
  // the stream ended first.
  bool wait_for(std::string_view needle, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] {
      return text_.find(needle, from) != std::string::npos || ended_;
    }) && text_.find(needle, from) != std::string::npos;
  }
  // Waits for the end of the stream.
  bool wait_for_end() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return ended_; });
  }
  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  // Why the stream ended, when it failed.
  std::string error() const {
    const std::lock_guard lock(mutex_);
    return error_;
  }
  HttpResponseHead head() const {
    const std::lock_guard lock(mutex_);
    return head_;
  }
  // Stops taking bytes after the chunk in hand until release().
  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void close() {
    cancel_->store(true);
    release();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  HttpResponseHead head_;
  std::string text_;
  std::string error_;
  bool held_ = false;
  bool ended_ = false;
  std::thread thread_;
};

// Sends raw bytes to the server and reads until it closes the connection
// (send "Connection: close"): for requests HttpClient cannot shape.
inline std::string raw_exchange(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  timeval guard{kGuard.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string reply;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, got);
  ::close(fd);
  return reply;
}

// Waits until `condition` holds, for at most the guard; whether it held.
template <typename Condition>
bool eventually(Condition condition) {
  const auto guard = std::chrono::steady_clock::now() + kGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= guard) return false;
    std::this_thread::yield();
  }
  return true;
}

// Writes a file of the test's folders, making its parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The data lines of a stream's text, in order, without "data: ".
inline std::vector<std::string> data_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with("data: ")) lines.emplace_back(line.substr(6));
    at = end + 1;
  }
  return lines;
}

}  // namespace kavrik::general::testing
