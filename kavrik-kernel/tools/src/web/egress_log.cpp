/*
 * Works out which host a URL leads to and keeps a list of the distinct destinations contacted.
 * record_egress_destination parses the URL, marks local hosts, and adds the entry to the log,
 * while a URL that cannot be read is left out silently. The log's mutex guards its list, so
 * several threads may add and read at once.
 */
#include "kavrik_tools/web/egress_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <base/text.h>
#include <curl/curl.h>

#include "kavrik_conversation/http/curl_handles.h"
#include "kavrik_conversation/http/curl_library.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

bool is_local_host(std::string_view host) {
  // IPv6 hosts are written in brackets in URLs, and inet_pton does not accept them: "[::1]" has to
  // become "::1".
  while (!host.empty() && host.front() == '[') {
    host.remove_prefix(1);
  }
  while (!host.empty() && host.back() == ']') {
    host.remove_suffix(1);
  }
  if (base::asciiLower(host) == "localhost") {
    return true;
  }
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    const bool any = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
    return any || bytes[0] == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static constexpr unsigned char kAny[16] = {};
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6.s6_addr, kAny, 16) == 0 || std::memcmp(v6.s6_addr, kLoopback, 16) == 0;
  }
  return false;
}

std::optional<EgressEntry> parse_url_lenient(std::string_view url, std::string_view via) {
  const std::string_view trimmed = trim_space(url);
  std::string text;
  // A bare "example.com:8080" gets a scheme so that the part before the colon is not taken for
  // one.
  if (trimmed.find("://") == std::string_view::npos) {
    text = "http://";
  }
  text.append(trimmed);

  // Without libcurl no URL is readable; the request that needs it reports why.
  const base::Result<const detail::CurlLibrary*> library = detail::try_curl();
  if (!library) return std::nullopt;
  const detail::CurlLibrary& curl = **library;
  const detail::CurlUrl handle(curl.url_new());
  // The flag lets schemes through that libcurl cannot transfer, since only the host and port are
  // wanted.
  if (!handle || curl.url_set(handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw_host = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK) {
    curl.text_free(raw_host);
    return std::nullopt;
  }
  const detail::CurlText host_text(raw_host);
  std::string host = host_text ? host_text.get() : "";
  if (host.empty()) {
    return std::nullopt;
  }
  host = base::asciiLower(host);

  EgressEntry entry;
  entry.local = is_local_host(host);
  entry.destination = std::move(host);
  char* raw_port = nullptr;
  // The port only when the URL names one that is not its scheme's default.
  if (curl.url_get(handle.get(), CURLUPART_PORT, &raw_port, CURLU_NO_DEFAULT_PORT) == CURLUE_OK) {
    const detail::CurlText port_text(raw_port);
    if (port_text) {
      entry.destination += ':';
      entry.destination += port_text.get();
    }
  } else {
    curl.text_free(raw_port);
  }
  entry.via = std::string(via);
  return entry;
}

void EgressLog::add(EgressEntry entry) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Search and append happen under one lock, so two threads cannot both add the same entry.
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
    entries_.push_back(std::move(entry));
  }
}

std::vector<EgressEntry> EgressLog::entries() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made while the lock is held, so callers can walk it freely.
  return entries_;
}

void record_egress_destination(EgressLog& log, std::string_view url, std::string_view via) {
  if (auto entry = parse_url_lenient(url, via)) {
    log.add(std::move(*entry));
  }
}

}  // namespace kavrik
