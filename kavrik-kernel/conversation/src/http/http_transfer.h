#pragma once
// One hop of an HTTP exchange: one request, one answer, no redirect
// following. The client above it decides about redirects.

#include <chrono>
#include <optional>
#include <string>

#include "kavrik_conversation/http/http_client.h"

namespace kavrik::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct HopOutcome {
  HttpResponseHead head;
  // Set when the answer is a redirect that the caller may follow; the body
  // was then neither read nor handed out.
  std::optional<std::string> redirect_to;
};

// Runs the request. When follow_redirect is true, a 301/302/303/307/308
// answer with a Location ends the hop right after its head; otherwise the
// head goes to handlers.on_head and the body to handlers.on_chunk.
HttpResult<HopOutcome> run_hop(const HttpRequest& request, const HttpClientOptions& options,
                               std::optional<SteadyTime> deadline, bool follow_redirect,
                               const HttpStreamHandlers& handlers);

// The URL without any user name or password, for texts and logs.
}  // namespace kavrik::detail
