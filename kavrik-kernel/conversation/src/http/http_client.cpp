/*
 * Sends HTTP requests and follows redirects itself, one hop at a time. send_streamed runs each hop
 * through run_hop; when a hop ends in a redirect, follow builds the next request and decides which
 * headers may go along. send is the same path with a handler that gathers the body into a string.
 * The total time-out becomes one deadline before the first hop, so all hops share it.
 */
#include "kavrik_conversation/http/http_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "http/http_transfer.h"
#include "kavrik_conversation/http/curl_handles.h"

namespace kavrik {
namespace {

// Folds ASCII letters only, which is enough for header names. Texts of different length compare as
// unequal.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Scheme, host and port of a URL as libcurl reads it; empty when unreadable.
std::string origin_of(const std::string& url) {
  // Without libcurl no URL is readable; the request itself reports why.
  const base::Result<const detail::CurlLibrary*> library = detail::try_curl();
  if (!library) return {};
  const detail::CurlLibrary& curl = **library;
  detail::CurlUrl handle(curl.url_new());
  if (!handle || curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
    if (curl.url_get(handle.get(), part, &text, flags) != CURLUE_OK) {
      return {};
    }
    // Takes ownership before the append, so libcurl's text is freed even if the append throws.
    detail::CurlText owned(text);
    origin += owned.get();
    origin += '|';
  }
  return origin;
}

// The request for the next hop: 303 (and 301/302 after a POST) turn into a
// body-less GET; credentials stay behind when the origin changes.
HttpRequest follow(const HttpRequest& request, std::uint16_t status, std::string location) {
  HttpRequest next = request;
  // 307 and 308 keep method and body, and a HEAD stays a HEAD. A POST answered with 302 goes on as
  // a GET.
  const bool drop_body = (status == 303 && request.method != "HEAD") ||
                         ((status == 301 || status == 302) && request.method == "POST");
  if (drop_body) {
    next.method = "GET";
    next.body.clear();
  }
  const std::string target_origin = origin_of(location);
  // Unreadable URLs all give an empty origin and would compare equal, so an empty target counts as
  // another origin and the credentials are dropped.
  const bool same_origin = !target_origin.empty() && origin_of(request.url) == target_origin;
  std::erase_if(next.headers, [&](const HttpHeader& header) {
    if (!same_origin && (same_text_ignoring_case(header.name, "Authorization") ||
                         same_text_ignoring_case(header.name, "Cookie"))) {
      return true;
    }
    // These describe the body, so they go only when the body does.
    return drop_body && (same_text_ignoring_case(header.name, "Content-Type") ||
                         same_text_ignoring_case(header.name, "Content-Length"));
  });
  // Moved last, since origin_of has to read location before it is emptied.
  next.url = std::move(location);
  return next;
}

}  // namespace

// With repeated headers the first one wins. The view points into this head and lasts no longer
// than its headers.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    if (same_text_ignoring_case(header.name, name)) {
      return std::string_view(header.value);
    }
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpResult<std::shared_ptr<HttpClient>> HttpClient::make(HttpClientOptions options) {
  const base::Result<const detail::CurlLibrary*> library = detail::try_curl();
  if (!library) {
    HttpError error;
    error.kind = HttpErrorKind::Transport;
    error.text = "error building HTTP client: " + library.error().message;
    error.cause = library.error().message;
    return tl::unexpected(error);
  }
  // A throwaway handle: it shows at build time that libcurl can create one, so this failure comes
  // up here and not at the first request.
  detail::CurlEasy probe((*library)->easy_init());
  if (!probe) {
    HttpError error;
    error.kind = HttpErrorKind::Transport;
    error.text = "error building HTTP client: libcurl could not be initialised";
    error.cause = "libcurl could not be initialised";
    return tl::unexpected(error);
  }
  return std::make_shared<HttpClient>(std::move(options));
}

HttpResult<HttpResponseHead> HttpClient::send_streamed(const HttpRequest& request,
                                                       const HttpStreamHandlers& handlers) const {
  std::optional<detail::SteadyTime> deadline;
  if (options_.total_timeout) {
    deadline = (options_.clock != nullptr ? options_.clock->steadyNow()
                                          : std::chrono::steady_clock::now()) +
               *options_.total_timeout;
  }
  HttpRequest hop_request = request;
  for (int redirects = 0;; ++redirects) {
    // With max_redirects at 0 the redirect answer itself is handed to the caller, and no error
    // arises.
    const bool may_follow = options_.max_redirects > 0;
    auto outcome = detail::run_hop(hop_request, options_, deadline, may_follow, handlers);
    if (!outcome) {
      return tl::unexpected(outcome.error());
    }
    if (!outcome->redirect_to) {
      return outcome->head;
    }
    // With max_redirects 2, the redirects seen at counts 0 and 1 are followed; a third arrives at
    // count 2, and 3 > 2 ends the loop with the error.
    if (redirects + 1 > options_.max_redirects) {
      break;
    }
    hop_request = follow(hop_request, outcome->head.status, std::move(*outcome->redirect_to));
    if (options_.on_redirect) {
      options_.on_redirect(hop_request.url);
    }
  }
  HttpError error;
  error.kind = HttpErrorKind::TooManyRedirects;
  // Names the URL the caller asked for, not the last hop's.
  error.text = fmt::format("error following redirect for url ({}): too many redirects ({})",
                           url_for_display(request.url), options_.max_redirects);
  error.cause = "too many redirects";
  error.head_received = true;
  return tl::unexpected(error);
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  HttpStreamHandlers handlers;
  // The handler refers to the local response, which works because send_streamed returns only when
  // the transfer is over. Returning false would cancel the request.
  handlers.on_chunk = [&response](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  auto head = send_streamed(request, handlers);
  if (!head) {
    return tl::unexpected(head.error());
  }
  response.head = std::move(*head);
  return response;
}

std::string url_for_display(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The authority ends at the first slash, question mark or hash, so an @ further on in the path
  // or query is left alone.
  const std::size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority = url.substr(
      authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                               : authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, authority_start));
  shown += authority.substr(at + 1);
  if (authority_end != std::string_view::npos) shown += url.substr(authority_end);
  return shown;
}

}  // namespace kavrik
