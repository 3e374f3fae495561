/*
 * Serves scripted replies to POST requests from a background thread. The handler records each
 * request and copies its reply under the mutex, then answers without holding it. Stalled handlers
 * sleep on the condition variable until the destructor wakes them.
 */
#include "corvanta_core/testing/fake_vision_server.h"

#include <httplib.h>

namespace corvanta::testing {

FakeVisionServer::FakeVisionServer() : _server(std::make_unique<httplib::Server>()) {
  _server->Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    VisionReply reply;
    {
      std::unique_lock lock(_mutex);
      // Recorded before the lookup, so requests answered with 404 are listed too.
      _requests.push_back(
          VisionRequest{request.path, request.get_header_value("Content-Type"), request.body});
      auto found = _replies.find(request.path);
      if (found == _replies.end()) {
        response.status = 404;
        response.set_content("no route", "text/plain");
        return;
      }
      reply = found->second;
      // Waiting releases the mutex, so other requests and the test thread can go on.
      if (reply.stall) _stopped.wait(lock, [this] { return _stopping; });
    }
    response.status = reply.status;
    if (reply.endlessBytes == 0) {
      response.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    const std::size_t total = reply.endlessBytes;
    // Runs after the handler has returned, so it captures the total by value. A total of 2.5 MiB
    // goes out as chunks of 1, 1 and 0.5 MiB.
    response.set_content_provider(
        reply.contentType.c_str(), [total](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          const std::string chunk(std::min<std::size_t>(1u << 20, total - offset), 'x');
          return sink.write(chunk.data(), chunk.size());
        });
  });
  _port = _server->bind_to_any_port("127.0.0.1");
  _thread = std::thread([this] { _server->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!_server->is_running()) std::this_thread::yield();
}

FakeVisionServer::~FakeVisionServer() {
  {
    // Stalled handlers must be released before the join, or it would wait for them forever.
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _stopped.notify_all();
  _server->stop();
  _thread.join();
}

std::string FakeVisionServer::address() const {
  return "http://127.0.0.1:" + std::to_string(_port);
}

void FakeVisionServer::on(const std::string& path, VisionReply reply) {
  std::lock_guard lock(_mutex);
  _replies[path] = std::move(reply);
}

std::vector<VisionRequest> FakeVisionServer::requests() {
  std::lock_guard lock(_mutex);
  return _requests;
}

}  // namespace corvanta::testing
