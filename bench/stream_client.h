#pragma once
// A client of a streamed HTTP reply over a plain loopback socket: sends one
// GET and reads the raw bytes as they come, chunk framing and all, so a
// benchmark sees an event the moment its bytes arrive.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

class StreamClient {
 public:
  StreamClient(std::uint16_t port, const std::string& path) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;
  ~StreamClient() { ::close(fd_); }

  // Reads until the text holds `needle`; drops what came before it.
  void read_until(std::string_view needle) {
    char buffer[8192];
    while (text_.find(needle) == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) throw std::runtime_error("stream ended");
      text_.append(buffer, static_cast<std::size_t>(got));
    }
    text_.erase(0, text_.find(needle) + needle.size());
  }

 private:
  int fd_ = -1;
  std::string text_;
};

}  // namespace bench
