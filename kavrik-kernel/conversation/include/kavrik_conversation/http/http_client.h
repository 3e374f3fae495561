#pragma once
// HttpClient: the HTTP layer every kavrik component uses (model servers, web
// tools), over libcurl. One request at a time per call, blocking the calling
// thread: a plain send() buffers the body up to a cap; send_streamed() hands
// the body out in chunks as it arrives. Redirects are followed here, not by
// libcurl, so that credentials never travel to another origin. TLS peers are
// verified against the system trust store. Time-outs: connect (the TCP/TLS
// set-up), read (no byte received for that long, counted from the start of
// the request) and total (from the send to the end of the body, all redirect
// hops included). The read and total time-outs are measured on the
// options' clock, so tests move time by hand; libcurl's own timers stand
// behind them for the connect and the total.
//
// Handlers are always called on the calling thread and never from inside a
// libcurl callback, so an exception they throw simply propagates out of
// send_streamed() after the transfer has been torn down.
//
// Threading: an HttpClient is immutable after construction and safe to share;
// concurrent calls from several threads are fine (each call has its own
// handles). A request's cancel flag may be set from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

#include <tl/expected.hpp>

#include "kavrik_conversation/http/http_error.h"

namespace kavrik {

struct HttpHeader {
  std::string name;
  std::string value;
};

// What a plain send() accepts before failing with BodyTooLarge.
inline constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024u * 1024u;

struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  // No byte (header or body) received for this long ends the request.
  std::optional<std::chrono::milliseconds> read_timeout;
  // From the send to the end of the body, over every redirect hop.
  std::optional<std::chrono::milliseconds> total_timeout;
  // How many redirects are followed; 0 returns a 3xx answer as it is.
  int max_redirects = 10;
  // Called on the calling thread with each redirect target (an absolute
  // URL) right before it is requested; may be empty. Web tools record the
  // hops they follow here.
  std::function<void(const std::string& url)> on_redirect;
  std::string user_agent = "kavrik";
  // The monotonic time the read and total time-outs are measured on; may be
  // null (the system clock). Must outlive every call.
  const base::Clock* clock = nullptr;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given. "Authorization" and "Cookie" are dropped when a redirect
  // leads to another origin.
  std::vector<HttpHeader> headers;
  std::string body;
  // Largest body accepted (after content decoding); a longer one ends the
  // call with BodyTooLarge instead of being buffered.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // May be null. Looked at while the request waits; a set flag ends it with
  // Cancelled within a few tens of milliseconds.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpResponseHead {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  // The URL that answered, after redirects (credentials removed).
  std::string url;

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Receivers of a streamed body. on_head runs once, for the final answer
// (after redirects), before any chunk. on_chunk gets the body in arrival
// order, never empty; returning false stops the transfer with Cancelled.
struct HttpStreamHandlers {
  std::function<void(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

template <typename T>
using HttpResult = tl::expected<T, HttpError>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // A shared client, or the failure to set one up (libcurl unusable).
  static HttpResult<std::shared_ptr<HttpClient>> make(HttpClientOptions options);

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and buffers the answer's body (any status).
  HttpResult<HttpResponse> send(const HttpRequest& request) const;

  // Sends the request and streams the answer's body to the handlers. On
  // success returns the head that on_head saw.
  HttpResult<HttpResponseHead> send_streamed(const HttpRequest& request,
                                             const HttpStreamHandlers& handlers) const;

 private:
  HttpClientOptions options_;
};

// The URL without a user name or password in its authority, so that an
// error text or a line shown to the user never carries them; other URLs
// unchanged. A text without "://" (an OLLAMA_HOST such as
// "user:pw@host:11434") is read as beginning with the authority.
std::string url_for_display(std::string_view url);

}  // namespace kavrik
