#pragma once
// HttpError: why an HTTP exchange failed, classified so that callers can map
// it onto their own errors (a connection failure is "not reachable", a
// time-out is a time-out, the rest is the client's description).
//
// A plain value, safe to copy.

#include <string>

namespace kavrik {

enum class HttpErrorKind {
  // The URL or method cannot be sent (malformed URL, unsupported scheme).
  InvalidRequest,
  // No connection: name not resolved, refused, host unreachable.
  Connect,
  // A time-out; see HttpTimeout for which.
  Timeout,
  // TLS set-up or peer verification failed.
  Tls,
  TooManyRedirects,
  BodyTooLarge,
  // The request's cancel flag, or a handler that asked to stop.
  Cancelled,
  // Every other failure while sending or receiving (reset, truncated body).
  Transport,
};

enum class HttpTimeout { None, Connect, Read, Total };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  // The client's own description, with the URL (credentials removed).
  std::string text;
  // The innermost cause (an operating-system text such as "Connection
  // refused" where there is one), for "not reachable (<cause>)".
  std::string cause;
  HttpTimeout timeout = HttpTimeout::None;
  // The failure came after the answer's status line and headers.
  bool head_received = false;
  // At least one body byte had been handed out.
  bool body_started = false;

  // A connect time-out counts as both.
  bool is_connect() const {
    return kind == HttpErrorKind::Connect || timeout == HttpTimeout::Connect;
  }
  bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
};

}  // namespace kavrik
