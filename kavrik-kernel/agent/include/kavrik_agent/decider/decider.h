#pragma once
// Decider: how the agent asks the decision model (a second, small model in
// the Ollama server) structured questions about a situation. The agent
// holds exactly one, chosen when it is built: NoDecider when the decider
// mode is off, SystemOneDecider otherwise.
//
// A query never runs on the caller's run loop: SystemOneDecider::decide
// hands it to ask_decider_blocking, which runs query_decider on a worker
// thread with a fresh run loop of its own and blocks until it has ended.
//
// Threading: deciders are immutable after construction; decide may be
// called from any thread, also concurrently (the HTTP client is shared and
// safe to share; each query keeps no state).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kavrik_agent/decider/system_one.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/http/http_client.h"

namespace kavrik {

class Decider {
 public:
  virtual ~Decider() = default;
  // A display name.
  virtual std::string name() const = 0;
  // The answers to the questions about the situation, or the error text.
  virtual tl::expected<DeciderAnswers, std::string> decide(
      std::string_view state, const DeciderQuestions& questions) const = 0;
};

inline constexpr std::string_view kNoDeciderError = "no decision model configured";

// Used when the decider mode is off: never touches the network.
class NoDecider final : public Decider {
 public:
  // "none".
  std::string name() const override;
  // Always kNoDeciderError.
  tl::expected<DeciderAnswers, std::string> decide(
      std::string_view state, const DeciderQuestions& questions) const override;
};

// The longest time limit a query may have; a configured value beyond it
// (up to 2^64-1 milliseconds) is held at it rather than overflowing the
// clock's arithmetic.
inline constexpr std::chrono::milliseconds kMaxDeciderTimeout = std::chrono::hours(24 * 365);

// The time limit of a configured `timeout_ms`: at least 1 ms, at most
// kMaxDeciderTimeout.
std::chrono::milliseconds decider_timeout(std::uint64_t timeout_ms);

// The largest reply body a query accepts; the answers to a few questions
// are far smaller, so a longer reply is an error instead of being buffered.
inline constexpr std::size_t kMaxDeciderReplyBytes = 1024 * 1024;

class SystemOneDecider final : public Decider {
 public:
  // `base_url` is the Ollama server's address (trailing "/" removed here);
  // a null client is replaced by a default one; `timeout` is limited to
  // [1 ms, kMaxDeciderTimeout].
  SystemOneDecider(std::string_view base_url, std::shared_ptr<const HttpClient> client,
                   std::string model, std::chrono::milliseconds timeout);

  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }
  const std::string& model() const { return model_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // "ollama systemone · <model>".
  std::string name() const override;
  // One query through ask_decider_blocking.
  tl::expected<DeciderAnswers, std::string> decide(
      std::string_view state, const DeciderQuestions& questions) const override;

 private:
  std::string base_url_;
  std::shared_ptr<const HttpClient> client_;
  std::string model_;
  std::chrono::milliseconds timeout_;
};

// One POST of the request to "<base_url>/v1/systemone", with `timeout`
// (limited as above) for the whole exchange, the reply's body included.
// A status outside 200..299 fails with KernelError::Status carrying the
// first 300 characters of the body; every other failure (connect, send,
// time-out, a body too large or not a SystemOneResponse) is a
// KernelError::Http with the client's description. Blocks the calling
// thread.
tl::expected<SystemOneResponse, KernelError> query_decider(
    const std::shared_ptr<const HttpClient>& client, std::string_view base_url,
    const DeciderRequest& request, std::chrono::milliseconds timeout);

// The decide operation of SystemOneDecider: builds the request (no
// keep_alive) from the decider's model, the state and the questions, runs
// query_decider on a fresh run loop on a worker thread and waits for it.
// The answers, or the error's display text.
tl::expected<DeciderAnswers, std::string> ask_decider_blocking(const SystemOneDecider& decider,
                                                               std::string_view state,
                                                               const DeciderQuestions& questions);

}  // namespace kavrik
