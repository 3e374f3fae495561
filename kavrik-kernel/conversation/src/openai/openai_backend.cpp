/*
 * Sends chat requests to an OpenAI-style server. chat turns the settings into options, send builds
 * the body and takes the streamed or the plain path as fixed at construction, and chat repeats the
 * call once if the server refuses the enable_thinking key. That refusal is remembered in
 * send_enable_thinking_, so later calls on the same object leave the key out from the start.
 */
#include "kavrik_conversation/openai/openai_backend.h"

#include "kavrik_conversation/openai/openai_stream.h"

namespace kavrik {

// Strips every trailing slash, so that callers can append a path that begins with one: h/v1//
// becomes h/v1. A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) {
    url.remove_suffix(1);
  }
  return std::string(url);
}

tl::expected<std::unique_ptr<OpenAiBackend>, KernelError> OpenAiBackend::create(
    OpenAiBackendSettings settings) {
  HttpClientOptions options;
  options.total_timeout = kOpenAiRequestTimeout;
  auto client = HttpClient::make(options);
  if (!client) {
    return tl::unexpected(KernelError::http(client.error().text));
  }
  return std::make_unique<OpenAiBackend>(std::move(settings), std::move(*client));
}

OpenAiBackend::OpenAiBackend(OpenAiBackendSettings settings,
                             std::shared_ptr<const HttpClient> client)
    : endpoint_{without_trailing_slashes(settings.base_url), std::move(settings.api_key),
                settings.stream},
      model_(std::move(settings.model)),
      temperature_(settings.temperature),
      max_tokens_(settings.max_tokens),
      client_(std::move(client)) {}

OpenAiChatOptions OpenAiBackend::options_for(std::string_view requested) const {
  OpenAiChatOptions options;
  options.model = model_name(requested);
  options.stream = endpoint_.stream;
  // Thinking is switched off only in plain requests, and only until the server has refused the
  // key; a streamed request never carries it.
  if (!endpoint_.stream && send_enable_thinking_) {
    options.enable_thinking = false;
  }
  // Zero or less means no limit is sent.
  if (max_tokens_ > 0) {
    options.max_tokens = static_cast<std::uint32_t>(max_tokens_);
  }
  options.temperature = temperature_;
  return options;
}

ChatResult OpenAiBackend::send(const OpenAiChatOptions& options,
                               const std::vector<Message>& messages,
                               const std::vector<base::Json>& tools, const OnDelta& on_delta) {
  const base::Json body = openai_chat_body(options, messages, tools);
  if (endpoint_.stream) {
    return openai_chat_streamed(*client_, endpoint_, body, cancel_, on_delta);
  }
  return openai_chat_plain(*client_, endpoint_, body, on_delta);
}

ChatResult OpenAiBackend::chat(std::string_view model, const std::vector<Message>& messages,
                               const std::vector<base::Json>& tools, const OnDelta& on_delta) {
  const OpenAiChatOptions options = options_for(model);
  ChatResult result = send(options, messages, tools, on_delta);
  // Points into result, so result must stay unchanged until the test below is done.
  const ModelError::Http* rejected = result ? nullptr : result.error().get_if<ModelError::Http>();
  const bool thinking_switch_refused = rejected != nullptr && rejected->status == 400 &&
                                       options.enable_thinking.has_value() &&
                                       rejected->body.find("enable_thinking") != std::string::npos;
  if (!thinking_switch_refused) {
    return result;
  }
  // This server does not know the switch: never send it again.
  send_enable_thinking_ = false;
  // No delta is given twice: the key is set only for plain requests, and openai_chat_plain calls
  // on_delta only after a successful reply.
  return send(options_for(model), messages, tools, on_delta);
}

void OpenAiBackend::attach(CancelFlag flag) { cancel_ = std::move(flag); }

RestartOutcome OpenAiBackend::restart_engine() { return RestartOutcome::NotApplicable; }

// A configured model wins over the one the caller asks for.
std::string OpenAiBackend::model_name(std::string_view requested) const {
  return model_ ? *model_ : std::string(requested);
}

}  // namespace kavrik
