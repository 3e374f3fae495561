#pragma once
// OllamaBackend: the ModelBackend for a server with the Ollama HTTP
// interface. chat() posts the conversation to /api/chat with streaming on
// and hands text and thinking to on_delta as the reply's lines arrive; a
// server that refuses the think switch (HTTP 400) is asked once more
// without it. restart_engine() stops the server kavrik itself started (its
// process and process group, nothing else), waits for it to go quiet and
// starts it again; with no server of ours it only waits for the server to
// answer again.
//
// Threading: use from one thread at a time; chat() blocks that thread and
// calls on_delta on it. The attached cancel flag may be set from any thread;
// it is read once per reply line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/ollama/ollama_api.h"
#include "kavrik_conversation/ollama/ollama_chat.h"
#include "kavrik_conversation/ollama/ollama_server.h"

namespace kavrik {

struct OllamaBackendSettings {
  std::string base_url;
  // The read time-out of a chat (no byte for this long).
  std::chrono::milliseconds read_timeout = kDefaultApiTimeout;
  // None: kavrik may not start or restart the engine (--no-start-engine).
  std::optional<OllamaServer> server;
  std::optional<std::string> keep_alive;
  std::optional<float> temperature;
  std::uint32_t num_ctx = 0;
  std::int32_t num_predict = 0;
  std::optional<bool> think;
  // How long restart_engine lets start_ollama wait.
  std::chrono::milliseconds restart_start_wait{40000};
};

class OllamaBackend final : public ModelBackend {
 public:
  explicit OllamaBackend(OllamaBackendSettings settings);

  ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta) override;
  void attach(CancelFlag flag) override;
  RestartOutcome restart_engine() override;
  std::string model_name(std::string_view requested) const override;

  const OllamaApiClient& client() const { return client_; }

 private:
  OllamaApiClient client_;
  // Bounds the wait for each line of a streamed reply.
  std::chrono::milliseconds read_timeout_;
  std::optional<OllamaServer> server_;
  OllamaChatOptions options_;
  std::chrono::milliseconds restart_start_wait_;
  CancelFlag cancel_;
};

}  // namespace kavrik
