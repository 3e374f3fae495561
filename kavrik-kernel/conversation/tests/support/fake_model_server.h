#pragma once
// FakeModelServer: a loopback HTTP server for tests that need a model server
// (Ollama or OpenAI-compatible). It listens on 127.0.0.1 on a free port and
// plays scripted replies per method and path: whole bodies, chunked streams,
// stalls (held until release() or the server's end), deliberate delays and
// connections dropped mid-body. Every request is recorded.
//
// Threading: script and inspect from the test thread; requests are served on
// cpp-httplib's own threads. The destructor releases every stall and joins.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kavrik::testing {

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole when `chunks` is empty.
  std::string body;
  // When not empty: sent with chunked transfer encoding, one write each.
  std::vector<std::string> chunks;
  // Waits this long before the head (ends early when the server stops).
  std::chrono::milliseconds delay_before_head{0};
  // Holds the head back until release() or the server's end.
  bool stall_before_head = false;
  // After this many chunks, holds the rest back until release().
  std::optional<std::size_t> stall_after_chunks;
  // After the chunks, drops the connection without ending the body.
  bool drop_after_chunks = false;
  // After the chunks, writes one space this often, `trickle_count` times,
  // before the body ends: a server that keeps the connection busy without
  // sending a reply.
  std::optional<std::chrono::milliseconds> trickle_every;
  std::size_t trickle_count = 0;

  static FakeReply json(std::string body, int status = 200);
  // Server-sent events: each text becomes one "data: <text>\n\n" chunk.
  static FakeReply sse(const std::vector<std::string>& data_lines);
  static FakeReply redirect(int status, std::string location);
};

struct RecordedRequest {
  std::string method;
  std::string path;  // with the query, if any
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

class FakeModelServer {
 public:
  FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;
  ~FakeModelServer();

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::uint16_t port() const { return port_; }

  // Queues a reply for requests of that method and path (query ignored).
  // Replies are used in order; the last one is repeated.
  void on(const std::string& method, const std::string& path, FakeReply reply);

  // Lets every stalled reply go on.
  void release();

  // Blocks until the server has written that many body chunks in all (or
  // is stopping); a written chunk is ready for the client to read.
  void wait_for_chunks_written(std::size_t count) const;

  // Blocks until the server has received that many requests of the method
  // in all (or is stopping); a stalled one counts once it has arrived.
  void wait_for_requests(const std::string& method, std::size_t count) const;

  std::vector<RecordedRequest> requests() const;

  // State shared with the serving threads (defined in the .cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// A loopback URL on which nothing listens, and nothing will for the rest of
// the test process: its port stays taken by a socket that never listens, so
// a connection is always refused.
std::string unused_loopback_url();

}  // namespace kavrik::testing
