#pragma once
// OpenAiBackend: the ModelBackend for servers that speak the OpenAI
// chat-completions protocol. Built for the cloud endpoint (fixed model,
// whole replies) or for a local engine such as LM Studio (the requested
// model, streamed replies). The API key only ever goes into the
// Authorization header; it is not logged and not part of any error text.
//
// Threading: use from one thread at a time; chat() blocks that thread and
// calls on_delta on it. The attached cancel flag may be set from any thread;
// only streamed replies look at it (once per received chunk).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/openai/openai_chat.h"

namespace kavrik {

struct OpenAiBackendSettings {
  std::string base_url;
  std::string api_key;
  // true for a local engine (streamed replies), false for the cloud endpoint.
  bool stream = false;
  // The model every request names (cloud endpoint); none for a local engine.
  std::optional<std::string> model;
  std::optional<float> temperature;
  // Reply-token limit; 0 or less is not sent.
  std::int32_t max_tokens = 0;
};

// Every request's limit: connecting, the head and the whole body.
inline constexpr std::chrono::seconds kOpenAiRequestTimeout{900};

class OpenAiBackend final : public ModelBackend {
 public:
  // Fails with KernelError::Http when the HTTP client cannot be made.
  static tl::expected<std::unique_ptr<OpenAiBackend>, KernelError> create(
      OpenAiBackendSettings settings);
  // For tests: the same backend over a given client.
  OpenAiBackend(OpenAiBackendSettings settings, std::shared_ptr<const HttpClient> client);

  ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta) override;
  void attach(CancelFlag flag) override;
  RestartOutcome restart_engine() override;
  std::string model_name(std::string_view requested) const override;

  const std::string& base_url() const { return endpoint_.base_url; }
  bool streams() const { return endpoint_.stream; }
  // True until a server rejected the enable_thinking switch once.
  bool sends_enable_thinking() const { return send_enable_thinking_; }

 private:
  ChatResult send(const OpenAiChatOptions& options, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta);
  OpenAiChatOptions options_for(std::string_view requested) const;

  OpenAiEndpoint endpoint_;
  std::optional<std::string> model_;
  std::optional<float> temperature_;
  std::int32_t max_tokens_ = 0;
  bool send_enable_thinking_ = true;
  std::shared_ptr<const HttpClient> client_;
  CancelFlag cancel_;
};

// The base URL with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view url);

}  // namespace kavrik
