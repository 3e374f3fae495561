/*
 * Asks a decision model questions about a given state over HTTP and returns its answers or an
 * error text. SystemOneDecider::decide goes through ask_decider_blocking, which builds the request
 * and runs query_decider on a fresh run loop. query_decider posts it, collects the reply under a
 * size limit and has parse_system_one_response read the body. NoDecider answers with a fixed error
 * instead.
 */
#include "kavrik_agent/decider/decider.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/chat/fresh_run_loop.h"
#include "kavrik_conversation/openai/openai_backend.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

// Characters of an error reply that the status error carries.
constexpr std::size_t kErrorBodyChars = 300;
// Enough bytes for that many characters of UTF-8.
constexpr std::size_t kErrorBodyBytes = 4 * kErrorBodyChars;

// Zero and negative limits become 1 ms, so none of them reaches the client as it is.
std::chrono::milliseconds limited(std::chrono::milliseconds timeout) {
  return std::clamp(timeout, std::chrono::milliseconds(1), kMaxDeciderTimeout);
}

}  // namespace

std::string NoDecider::name() const { return "none"; }

tl::expected<DeciderAnswers, std::string> NoDecider::decide(std::string_view,
                                                            const DeciderQuestions&) const {
  return tl::unexpected(std::string(kNoDeciderError));
}

// The clamp is done while the value is still unsigned. Converted first, a huge number such as
// 2^64-1 would turn negative and end up as the shortest limit instead of the longest.
std::chrono::milliseconds decider_timeout(std::uint64_t timeout_ms) {
  const auto most = static_cast<std::uint64_t>(kMaxDeciderTimeout.count());
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 1, most));
}

// Trailing slashes are removed because query_decider appends a path that begins with one. A null
// client is replaced by a default one.
SystemOneDecider::SystemOneDecider(std::string_view base_url,
                                   std::shared_ptr<const HttpClient> client, std::string model,
                                   std::chrono::milliseconds timeout)
    : base_url_(without_trailing_slashes(base_url)),
      client_(client != nullptr ? std::move(client) : std::make_shared<const HttpClient>()),
      model_(std::move(model)),
      timeout_(limited(timeout)) {}

std::string SystemOneDecider::name() const { return "ollama systemone \u00b7 " + model_; }

tl::expected<DeciderAnswers, std::string> SystemOneDecider::decide(
    std::string_view state, const DeciderQuestions& questions) const {
  return ask_decider_blocking(*this, state, questions);
}

tl::expected<SystemOneResponse, KernelError> query_decider(
    const std::shared_ptr<const HttpClient>& client, std::string_view base_url,
    const DeciderRequest& request, std::chrono::milliseconds timeout) {
  // The time limit covers the whole exchange: it becomes the total limit of
  // a client like the shared one, whose own limits stay when shorter.
  HttpClientOptions options = client != nullptr ? client->options() : HttpClientOptions{};
  const std::chrono::milliseconds limit = limited(timeout);
  // The shorter limit wins: a client limit of 10 s with a timeout of 30 s gives 10 s, and a client
  // without a limit gets 30 s.
  options.total_timeout = options.total_timeout ? std::min(*options.total_timeout, limit) : limit;
  const HttpClient http(std::move(options));

  HttpRequest post;
  post.method = "POST";
  post.url = std::string(base_url) + "/v1/systemone";
  post.headers.push_back(HttpHeader{"Content-Type", "application/json"});
  post.body = decider_request_body(request);

  std::optional<HttpResponseHead> head;
  std::string body;
  bool too_large = false;
  bool error_body_complete = false;
  HttpStreamHandlers handlers;
  // on_chunk reads head without a check, so it relies on the head being delivered before the first
  // chunk.
  handlers.on_head = [&](const HttpResponseHead& answer) { head = answer; };
  handlers.on_chunk = [&](std::string_view chunk) {
    // An error reply is kept up to 1200 bytes: with 1000 held, a chunk of 500 adds 200. Returning
    // false then asks for the transfer to stop, and error_body_complete records that the cut was
    // intended.
    if (!head->is_success()) {
      // Only the start of an error reply is shown.
      body.append(chunk.substr(0, kErrorBodyBytes - std::min(kErrorBodyBytes, body.size())));
      error_body_complete = body.size() >= kErrorBodyBytes;
      return !error_body_complete;
    }
    // Comparing with the room left avoids a sum that could overflow. The body never grows past the
    // limit, so the subtraction cannot wrap.
    if (chunk.size() > kMaxDeciderReplyBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const auto sent = http.send_streamed(post, handlers);

  // The status is looked at before the transport result, so a received error status is reported
  // even when the transfer broke off. A partial body is dropped unless it was cut on purpose, and
  // bytes split by the cut are repaired before they are shown.
  if (head && !head->is_success()) {
    if (!sent && !error_body_complete) {
      body.clear();  // The reply could not be read.
    }
    return tl::unexpected(
        KernelError::Status{head->status, truncate_chars(base::repairUtf8(body), kErrorBodyChars)});
  }
  // Has to come before the check of sent, since on_chunk itself broke off the transfer and the
  // reason would otherwise read as a transport error.
  if (too_large) {
    return tl::unexpected(KernelError::http(
        fmt::format("error decoding response body for url ({}): the body is longer than {} bytes",
                    post.url, kMaxDeciderReplyBytes)));
  }
  if (!sent) {
    return tl::unexpected(KernelError::http(sent.error().text));
  }
  auto response = parse_system_one_response(body);
  if (!response) {
    return tl::unexpected(KernelError::http(
        fmt::format("error decoding response body for url ({}): {}", post.url, response.error())));
  }
  return std::move(*response);
}

tl::expected<DeciderAnswers, std::string> ask_decider_blocking(const SystemOneDecider& decider,
                                                               std::string_view state,
                                                               const DeciderQuestions& questions) {
  DeciderRequest request;
  request.model = decider.model();
  request.state = std::string(state);
  request.questions = questions;
  // The request is moved into the closure and holds its own copies of the state and questions.
  // Just the answers are passed on; the model name and usage in the reply are dropped, and a
  // KernelError is reduced to its text.
  return run_on_fresh_run_loop(
      [client = decider.client(), base_url = decider.base_url(), request = std::move(request),
       timeout = decider.timeout()](base::RunLoop&) -> tl::expected<DeciderAnswers, std::string> {
        auto response = query_decider(client, base_url, request, timeout);
        if (!response) {
          return tl::unexpected(response.error().text());
        }
        return std::move(response->answers);
      });
}

}  // namespace kavrik
