#pragma once
// A loopback model server for the document-reading tests: cpp-httplib on
// 127.0.0.1 with a free port, answering each path with a scripted reply
// (status, body, or a stall until the server stops) and recording every
// request's path and body.
//
// Threading: script and inspect from the test thread; requests are served on
// cpp-httplib's threads. The destructor ends every stall and joins.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvanta::testing {

struct VisionReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Holds the answer back until the server stops.
  bool stall = false;
  // Streams this many bytes of "x" (in 1 MiB chunks) instead of `body`.
  std::size_t endlessBytes = 0;
};

struct VisionRequest {
  std::string path;
  std::string contentType;
  std::string body;
};

class FakeVisionServer {
 public:
  FakeVisionServer();
  FakeVisionServer(const FakeVisionServer&) = delete;
  FakeVisionServer& operator=(const FakeVisionServer&) = delete;
  ~FakeVisionServer();

  // "http://127.0.0.1:<port>".
  std::string address() const;
  int port() const { return _port; }
  void on(const std::string& path, VisionReply reply);
  std::vector<VisionRequest> requests();

 private:
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;
  std::mutex _mutex;
  std::condition_variable _stopped;
  bool _stopping = false;                       // Guarded by _mutex
  std::map<std::string, VisionReply> _replies;  // Guarded by _mutex
  std::vector<VisionRequest> _requests;         // Guarded by _mutex
};

}  // namespace corvanta::testing
