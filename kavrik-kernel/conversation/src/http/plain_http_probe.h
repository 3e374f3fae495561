#pragma once
// A status probe over plain HTTP that needs no libcurl: one GET on a fresh
// TCP connection, read up to the end of the answer's head. The model-server
// readiness checks of `run` and `chat` use it for a local http:// server, so
// that starting a chat does not load libcurl's dependency tree (TLS,
// Kerberos, LDAP…) before the first request that needs it.
//
// It takes only URLs it reads exactly as libcurl would: scheme "http", a
// host that is an IP literal or "localhost" (no name lookup, so nothing
// outlives the time-out), an optional port, and a path of plain characters
// (no user info, query, fragment or escapes). Anything else is left to
// libcurl, as is a server behind a proxy.
//
// Threading: the functions are pure or block only the calling thread; no
// state is shared.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik::detail {

struct PlainHttpTarget {
  // An IP literal (IPv6 without brackets) or "localhost".
  std::string host;
  std::uint16_t port = 80;
  // Starts with "/".
  std::string path;
  // The Host header's value: as libcurl writes it (no port 80, brackets
  // around IPv6).
  std::string host_header;
};

// The URL as a target for the probe; none when it is not one the probe
// reads exactly (the caller then goes through libcurl).
std::optional<PlainHttpTarget> plain_http_target(std::string_view url);

// Whether libcurl may send a request to this target through a proxy named
// by the environment: http_proxy, HTTP_PROXY, all_proxy or ALL_PROXY set
// (non-blank), and no_proxy (or NO_PROXY) neither "*" nor naming the host.
// libcurl has no exception for loopback hosts, so neither has this.
bool proxy_applies(const PlainHttpTarget& target, const EnvLookup& env);

struct PlainHttpHead {
  std::uint16_t status = 0;
  bool has_location = false;
};

// Sends "GET <path>" with a User-Agent of "kavrik" and reads the answer up to
// the end of its final head (interim 1xx heads are skipped). None when
// nothing answers within the time-out (connection refused or reset, no
// complete head before the deadline, a head that is not HTTP/1.x or is
// larger than 256 KiB). The time-out counts from the call to the head's
// end; the body is never read.
std::optional<PlainHttpHead> probe_http_head(const PlainHttpTarget& target,
                                             std::chrono::milliseconds timeout);

// A status that libcurl's client would follow as a redirect.
bool is_followed_redirect(std::uint16_t status);

}  // namespace kavrik::detail
