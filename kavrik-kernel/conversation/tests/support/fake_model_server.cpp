/*
 * Plays scripted HTTP replies on a loopback port. One handler serves GET, POST, PUT and DELETE: it
 * records the request, takes the next reply for its method and path, sits out the delay or stall
 * before the head, then sets a whole body or leaves the chunks to serve_chunks. What the serving
 * threads and the test thread both touch lives in Shared, under one mutex and one condition
 * variable. A reply must be queued with on() before its request arrives, or the answer is a 404.
 */
#include "support/fake_model_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <stdexcept>

namespace kavrik::testing {

struct FakeModelServer::Shared {
  mutable std::mutex mutex;
  // Serves waits for different things (releases, chunks, requests, the end), so changes use
  // notify_all: notify_one could wake only a waiter whose condition is still false.
  std::condition_variable changed;
  // Guarded by mutex.
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> script;
  std::vector<RecordedRequest> requests;
  // A counter and not a flag, so that nothing has to be reset. A request that arrives at 2 stalls
  // until the count differs from 2; once release() makes it 3, that request goes on, while a later
  // one starts from 3 and stalls until 4.
  std::uint64_t releases = 0;
  std::size_t chunks_written = 0;
  bool stopping = false;

  // Blocks until release() (after `seen`) or the server's end.
  void wait_for_release(std::uint64_t seen) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || releases != seen; });
  }

  void count_written_chunk() {
    {
      std::lock_guard lock(mutex);
      ++chunks_written;
    }
    changed.notify_all();
  }

  void wait_for(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    // Only the server's end cuts the span short; a release or a written chunk wakes the thread,
    // finds the condition false and lets it sleep on.
    changed.wait_for(lock, span, [&] { return stopping; });
  }

  std::optional<FakeReply> take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = script.find({method, path});
    if (it == script.end() || it->second.empty()) {
      return std::nullopt;
    }
    FakeReply reply = it->second.front();
    // The last reply stays queued: with A and B scripted, requests get A, B, B and so on. That is
    // why a copy is returned.
    if (it->second.size() > 1) {
      it->second.pop_front();
    }
    return reply;
  }
};

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::sse(const std::vector<std::string>& data_lines) {
  FakeReply reply;
  reply.content_type = "text/event-stream";
  for (const std::string& line : data_lines) {
    reply.chunks.push_back("data: " + line + "\n\n");
  }
  return reply;
}

FakeReply FakeReply::redirect(int status, std::string location) {
  FakeReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  reply.body = "moved";
  reply.content_type = "text/plain";
  return reply;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // HTTP header names ignore case, while the map's keys keep the case they came in, so a plain
    // lookup could miss one.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

// httplib calls the provider after the handler has returned, so the lambda holds its own copies of
// the reply and of the shared pointer. One call writes the whole body.
void serve_chunks(httplib::Response& response, const FakeReply& reply,
                  const std::shared_ptr<FakeModelServer::Shared>& shared, std::uint64_t seen) {
  response.set_chunked_content_provider(
      reply.content_type, [reply, shared, seen](std::size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
          // Tested before chunk i is written, so 0 holds back the first chunk and 2 lets two
          // chunks out first.
          if (reply.stall_after_chunks && *reply.stall_after_chunks == i) {
            shared->wait_for_release(seen);
          }
          if (!sink.write(reply.chunks[i].data(), reply.chunks[i].size())) {
            return false;
          }
          shared->count_written_chunk();
        }
        // The loop never reaches an index equal to the chunk count. With two chunks, a value of 2
        // or more stalls here, after both are written and before the body ends.
        if (reply.stall_after_chunks && *reply.stall_after_chunks >= reply.chunks.size()) {
          shared->wait_for_release(seen);
        }
        for (std::size_t i = 0; reply.trickle_every && i < reply.trickle_count; ++i) {
          // Once the server is stopping this returns at once, so the spaces that are left go out
          // without pauses and do not hold up the destructor.
          shared->wait_for(*reply.trickle_every);
          if (!sink.write(" ", 1)) return false;
        }
        if (reply.drop_after_chunks) {
          // Returning false without done() makes httplib close the connection with no final chunk,
          // so the client sees a body that was cut off.
          return false;
        }
        sink.done();
        return true;
      });
}

}  // namespace

FakeModelServer::FakeModelServer()
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  // The handler captures this copy and not the server object, so the state lives as long as any
  // handler or provider holds it.
  auto shared = shared_;
  const auto handler = [shared](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.target, {}, request.body};
    for (const auto& [key, value] : request.headers) {
      recorded.headers.emplace(key, value);
    }
    std::uint64_t seen = 0;
    {
      // The request is recorded and the release count read under one lock. A test that sees the
      // request through wait_for_requests() and then calls release() therefore raises the count
      // past this value, and the release is not lost even if the stall has not begun.
      std::lock_guard lock(shared->mutex);
      shared->requests.push_back(recorded);
      seen = shared->releases;
    }
    shared->changed.notify_all();
    std::optional<FakeReply> reply = shared->take(request.method, request.path);
    if (!reply) {
      response.status = 404;
      response.set_content("no scripted reply", "text/plain");
      return;
    }
    if (reply->delay_before_head.count() > 0) {
      shared->wait_for(reply->delay_before_head);
    }
    if (reply->stall_before_head) {
      // A later stall among the chunks compares with the same count, so one release() frees both.
      shared->wait_for_release(seen);
    }
    response.status = reply->status;
    for (const auto& [key, value] : reply->headers) {
      response.set_header(key, value);
    }
    // Without chunks, the stall, drop and trickle settings that act after chunks have no effect.
    if (reply->chunks.empty()) {
      response.set_content(reply->body, reply->content_type);
      return;
    }
    serve_chunks(response, *reply, shared, seen);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // Binding here, before the thread starts, makes the port known when the constructor returns and
  // lets a failure be thrown to the caller.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    throw std::runtime_error("fake model server: no free loopback port");
  }
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the listen loop runs would leave it running forever.
  while (!server_->is_running()) {
    std::this_thread::yield();
  }
}

FakeModelServer::~FakeModelServer() {
  {
    std::lock_guard lock(shared_->mutex);
    // Must come before stop() and join(): a serving thread still held in a stall would keep the
    // listen loop from ending, and join() would block.
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeModelServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeModelServer::on(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard lock(shared_->mutex);
  shared_->script[{method, path}].push_back(std::move(reply));
}

void FakeModelServer::release() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->releases;
  }
  shared_->changed.notify_all();
}

void FakeModelServer::wait_for_chunks_written(std::size_t count) const {
  std::unique_lock lock(shared_->mutex);
  // The count runs from the server's construction, not from the last call, so a second wait has to
  // ask for the total.
  shared_->changed.wait(lock,
                        [&] { return shared_->stopping || shared_->chunks_written >= count; });
}

void FakeModelServer::wait_for_requests(const std::string& method, std::size_t count) const {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] {
    std::size_t seen = 0;
    for (const RecordedRequest& request : shared_->requests) seen += request.method == method;
    return shared_->stopping || seen >= count;
  });
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
  // Returns a copy made under the lock, since serving threads may append while the test looks at
  // it.
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

std::string unused_loopback_url() {
  // The socket is bound and never listens, so connections to its port are
  // refused. It is kept open for the rest of the test process on purpose:
  // a closed one would give the port back, and a server of this or of a
  // concurrent test process could be given it and answer in its place.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() below then writes the chosen one into
  // the address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("unused loopback url: no free loopback port");
  }
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace kavrik::testing
