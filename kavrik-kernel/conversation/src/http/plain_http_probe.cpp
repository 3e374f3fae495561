/*
 * Asks a plain HTTP server for the status of one path over a raw non-blocking socket. A URL is
 * first turned into a target, which is refused when any part of it could be read in more than one
 * way. That target then feeds both the check for a proxy in the environment and the probe itself.
 * The probe connects, sends one GET and collects bytes until a final head is complete, with one
 * absolute deadline handed down through each waiting step. Failures at any stage come back as an
 * empty result without a reason.
 */
#include "http/plain_http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <base/text.h>

#include "kavrik_conversation/process/child_process.h"

namespace kavrik::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds the memory spent on a server that keeps sending without ever ending its head. It is
// compared with the bytes held at the moment, so interim heads already dropped do not count.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// Characters a path may hold and still be sent exactly as written: no
// escapes, query, fragment or anything libcurl would rewrite.
bool is_plain_path_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The percent sign, "?" and "#" are missing on purpose: a path with an escape, query or fragment
  // must fail here.
  return std::string_view("-._~!$&'()*+,;=:/").find(c) != std::string_view::npos;
}

// Looks for "." or ".." as a whole segment, since a URL library may collapse these and request
// another path. For "/a/../b" the segments read are "a", then "..", which gives true; "/a..b"
// passes. The path must start with "/", because the first character is skipped as a separator.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start + 1);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start + 1, end - start - 1);
    if (segment == "." || segment == "..") return true;
    start = end;
  }
  return false;
}

std::optional<std::uint16_t> port_of(std::string_view digits) {
  // The limit of five digits keeps the sum at 99999 or less, so it cannot overflow before the
  // range check below.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The host part (brackets removed) and what follows it, or none.
std::optional<std::pair<std::string, std::string_view>> split_host(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string host(authority.substr(1, close - 1));
    in6_addr address{};
    // Only a bare IPv6 literal gets through; a zone suffix such as "%eth0" makes inet_pton fail
    // and so refuses the URL.
    if (::inet_pton(AF_INET6, host.c_str(), &address) != 1) return std::nullopt;
    return std::pair{std::move(host), authority.substr(close + 1)};
  }
  const std::size_t colon = authority.find(':');
  std::string host(authority.substr(0, colon));
  in_addr address{};
  if (base::asciiLower(host) == "localhost") {
    host = "localhost";
  } else if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return std::nullopt;
  }
  return std::pair{std::move(host),
                   colon == std::string_view::npos ? std::string_view() : authority.substr(colon)};
}

// A variable that is set but blank counts as unset, which lets proxy_applies go on to the next
// name.
std::optional<std::string> non_blank(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || base::trim(*value).empty()) return std::nullopt;
  return value;
}

using Deadline = SteadyClock::time_point;

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
int poll_budget(Deadline deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounding down would turn the last 0.3 ms into 0, which wait_for takes as a deadline already
  // passed; rounding up gives 1.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits for the events on the socket; false at the deadline or on error.
bool wait_for(int fd, short events, Deadline deadline) {
  while (true) {
    const int budget = poll_budget(deadline);
    if (budget == 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, budget);
    // An error or hang-up on the socket also makes poll return a positive count. True therefore
    // means only that the next socket call will not wait, and that call has to find the error.
    if (ready > 0) return true;
    // After a signal or an expired poll the loop computes the budget again, so interruptions
    // cannot stretch the total wait.
    if (ready < 0 && errno != EINTR) return false;
  }
}

struct ProbeAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::vector<ProbeAddress> addresses_of(const PlainHttpTarget& target) {
  std::vector<ProbeAddress> addresses;
  const auto add_v4 = [&](const char* text) {
    ProbeAddress entry;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&entry.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(target.port);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) != 1) return;
    entry.length = sizeof(sockaddr_in);
    addresses.push_back(entry);
  };
  const auto add_v6 = [&](const char* text) {
    ProbeAddress entry;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&entry.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(target.port);
    if (::inet_pton(AF_INET6, text, &v6->sin6_addr) != 1) return;
    entry.length = sizeof(sockaddr_in6);
    addresses.push_back(entry);
  };
  // Both loopback addresses are fixed here instead of being looked up. IPv4 is tried first, and a
  // server that listens only on "::1" is still reached by the second entry.
  if (target.host == "localhost") {
    add_v4("127.0.0.1");
    add_v6("::1");
  } else if (target.host.find(':') != std::string::npos) {
    add_v6(target.host.c_str());
  } else {
    add_v4(target.host.c_str());
  }
  return addresses;
}

// A connected socket to the first address that takes the connection.
UniqueFd connect_first(const PlainHttpTarget& target, Deadline deadline) {
  for (const ProbeAddress& address : addresses_of(target)) {
    UniqueFd socket(
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) continue;
    const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
    if (::connect(socket.get(), raw, address.length) == 0) return socket;
    // A non-blocking connect normally reports EINPROGRESS; any other error, such as an immediate
    // refusal, moves on to the next address.
    if (errno != EINPROGRESS) continue;
    // The deadline is shared by all addresses, so once it has passed there is no time left to try
    // another one.
    if (!wait_for(socket.get(), POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t length = sizeof error;
    // A socket becomes writable when its connect fails too, so only SO_ERROR tells success from a
    // refusal.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      return socket;
    }
  }
  return {};
}

bool send_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // could end the whole process. A send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

// The length of the head at the start of `bytes` (through its blank line),
// or 0 while it is incomplete. Lines may end in CRLF or LF.
std::size_t head_length(std::string_view bytes) {
  std::size_t line_start = 0;
  while (true) {
    const std::size_t line_end = bytes.find('\n', line_start);
    if (line_end == std::string_view::npos) return 0;
    std::string_view line = bytes.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A blank first line does not end a head. For "HTTP/1.1 200 OK\r\n\r\n" the blank line starts
    // at offset 17 and its line feed is at 18, so the result is 19.
    if (line.empty() && line_start > 0) return line_end + 1;
    line_start = line_end + 1;
  }
}

// Status and Location of a complete head; none when it is not HTTP/1.x.
std::optional<PlainHttpHead> parse_head(std::string_view head) {
  // Twelve characters are the shortest usable start, as in "HTTP/1.1 200", so the fixed offsets
  // below stay within the head.
  if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') return std::nullopt;
  const std::string_view code = head.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Refuses a fourth digit, so "HTTP/1.1 2000" is not read as status 200, while a missing reason
  // phrase is accepted.
  if (head.size() > 12 && head[12] != ' ' && head[12] != '\r' && head[12] != '\n') {
    return std::nullopt;
  }
  PlainHttpHead parsed;
  parsed.status =
      static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
  if (parsed.status < 100) return std::nullopt;
  std::size_t line_start = head.find('\n') + 1;
  while (line_start < head.size()) {
    std::size_t line_end = head.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(line_start, line_end - line_start);
    const std::size_t colon = line.find(':');
    // Header names are compared without regard to case, and a Location with a blank value does not
    // count as one.
    if (colon != std::string_view::npos &&
        base::asciiLower(base::trim(line.substr(0, colon))) == "location" &&
        !base::trim(line.substr(colon + 1)).empty()) {
      parsed.has_location = true;
    }
    line_start = line_end + 1;
  }
  return parsed;
}

}  // namespace

std::optional<PlainHttpTarget> plain_http_target(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || base::asciiLower(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  if (!std::all_of(path.begin(), path.end(), is_plain_path_char) || has_dot_segment(path)) {
    return std::nullopt;
  }
  auto split = split_host(authority);
  if (!split) return std::nullopt;
  PlainHttpTarget target;
  target.host = std::move(split->first);
  const std::string_view after_host = split->second;
  if (!after_host.empty()) {
    const auto port = after_host.starts_with(':') ? port_of(after_host.substr(1)) : std::nullopt;
    if (!port) return std::nullopt;
    target.port = *port;
  }
  target.path = std::string(path);
  const bool v6 = target.host.find(':') != std::string::npos;
  target.host_header = v6 ? "[" + target.host + "]" : target.host;
  if (target.port != 80) target.host_header += ":" + std::to_string(target.port);
  return target;
}

bool proxy_applies(const PlainHttpTarget& target, const EnvLookup& env) {
  bool named = false;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    named = named || non_blank(env, name);
  }
  if (!named) return false;
  // libcurl sends even a loopback request through the proxy unless the
  // no-proxy list names the host (or is "*").
  auto exempt = non_blank(env, "no_proxy");
  // NO_PROXY is read only when no_proxy is unset or blank; the two lists are never merged.
  if (!exempt) exempt = non_blank(env, "NO_PROXY");
  if (!exempt) return true;
  const std::string host = base::asciiLower(target.host);
  std::string_view rest = *exempt;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = base::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return false;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    // The match is on the whole host, after a leading dot or IPv6 brackets are removed. An entry
    // with a port, such as "localhost:8080", matches nothing, and the proxy then still applies.
    if (base::asciiLower(entry) == host) return false;
  }
  return true;
}

std::optional<PlainHttpHead> probe_http_head(const PlainHttpTarget& target,
                                             std::chrono::milliseconds timeout) {
  // Taken before connecting, so that connect, send and all reads share a single time budget.
  const Deadline deadline = SteadyClock::now() + timeout;
  if (timeout.count() <= 0) return std::nullopt;
  const UniqueFd socket = connect_first(target, deadline);
  if (!socket.valid()) return std::nullopt;
  const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host_header +
                              "\r\nUser-Agent: kavrik\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (!send_all(socket.get(), request, deadline)) return std::nullopt;
  std::string received;
  char buffer[4096];
  while (received.size() <= kMaxHeadBytes) {
    // The buffer is examined before each read because one recv may deliver an interim head and the
    // final one together; waiting first could then stall on bytes that never come.
    if (const std::size_t length = head_length(received); length != 0) {
      const auto head = parse_head(std::string_view(received).substr(0, length));
      if (!head || head->status >= 200) return head;
      // An interim answer; the final head follows.
      received.erase(0, length);
      continue;
    }
    if (!wait_for(socket.get(), POLLIN, deadline)) return std::nullopt;
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // Readiness from poll is only a hint, so a read that would block goes back to waiting. A
    // result of 0 means the peer closed before its head was complete, which ends the probe.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

// Other 3xx codes, such as 300 and 304, are final answers here.
bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace kavrik::detail
