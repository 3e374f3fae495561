/*
 * Decides whether a URL's host is this machine by looking at its text alone; no name is resolved.
 * The URL gets a scheme if it has none, url_host cuts out the host, and the host is compared with
 * localhost and with the loopback and unspecified addresses. Anything that fails to parse counts
 * as not local.
 */
#include "config/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include <base/text.h>

namespace kavrik::detail {
namespace {

bool is_scheme(std::string_view scheme) {
  // The cast matters: the <cctype> functions are undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_port(std::string_view port) {
  if (port.empty()) {
    return true;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value <= 65535;
}

// The host of the URL, brackets removed; nullopt when the URL does not parse
// or has no host.
std::optional<std::string> url_host(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || !is_scheme(url.substr(0, scheme_end))) {
    return std::nullopt;
  }
  std::string_view authority = url.substr(scheme_end + 3);
  // Cut before the '@' search, so that an '@' in the path or query is not taken for the end of the
  // user part.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // What stands before the last '@' is user information, not the host: "localhost@other" has the
    // host "other".
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port's colon: "[::1]:8080" gives
  // host "::1" and port "8080". After the closing bracket only a port may follow.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return std::nullopt;
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || !is_port(port)) {
    return std::nullopt;
  }
  return std::string(host);
}

}  // namespace

bool is_local_engine_url(std::string_view url) {
  std::string full(url);
  if (full.find("://") == std::string::npos) {
    full = "http://" + full;
  }
  std::optional<std::string> host = url_host(full);
  if (!host) {
    return false;
  }
  const std::string lower = base::asciiLower(*host);
  if (lower == "localhost") {
    return true;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
    auto bytes = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    return bytes[0] == 127 || v4.s_addr == 0;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0 ||
           std::memcmp(&v6, &in6addr_any, sizeof v6) == 0;
  }
  return false;
}

}  // namespace kavrik::detail
