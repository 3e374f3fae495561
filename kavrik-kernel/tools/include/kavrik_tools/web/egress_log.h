#pragma once
// Where the agent talks to over the network. Every outgoing web request,
// every followed redirect and every MCP connection over HTTP is reduced to a
// destination (host, and port when it is not the scheme's default), tagged
// with what caused it and whether it is this machine, and kept once in an
// EgressLog that the turn loop reports to the user.
//
// Threading: parse_url_lenient is a pure function. EgressLog is safe for
// concurrent use (locks inside); it is shared by std::shared_ptr between its
// owner and the code that records into it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/thread_annotations.h>

namespace kavrik {

struct EgressEntry {
  // "example.com", "example.com:8443", "[::1]:8080".
  std::string destination;
  // "web_search", "web_fetch", "redirect", "mcp:<server>", or empty.
  std::string via;
  // localhost, 0.0.0.0, 127.x.y.z, :: or ::1.
  bool local = false;

  friend bool operator==(const EgressEntry&, const EgressEntry&) = default;
};

// The destination of a URL. A text without "://" is read as "http://" plus
// the text. None when the text does not parse or the URL has no host.
std::optional<EgressEntry> parse_url_lenient(std::string_view url, std::string_view via);

// True when the host names this machine (square brackets around an IPv6
// address are ignored).
bool is_local_host(std::string_view host);

class EgressLog {
 public:
  EgressLog() = default;
  EgressLog(const EgressLog&) = delete;
  EgressLog& operator=(const EgressLog&) = delete;

  // Appends the entry unless an equal one is already there.
  void add(EgressEntry entry);
  // A copy of the entries, in the order of first contact.
  std::vector<EgressEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_
  std::vector<EgressEntry> entries_ GUARDED_BY(mutex_);
};

// Adds the URL's destination to the log; an unparsable URL records nothing.
void record_egress_destination(EgressLog& log, std::string_view url, std::string_view via);

}  // namespace kavrik
