#pragma once
// What kavrik asks an Ollama server about its models: the installed models
// (GET /api/tags), the server's version (GET /api/version) and what a model
// can do (POST /api/show, its "capabilities"), with a process-wide cache of
// capability answers.
//
// Threading: OllamaApiClient is immutable and safe to share; the functions
// block the calling thread. The capability cache is safe for concurrent use
// (one lock, never held during a request).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/config/env_value.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/http/http_client.h"

namespace kavrik {

// The read time-out of model requests until a setting says otherwise.
inline constexpr std::chrono::seconds kDefaultApiTimeout{240};
inline constexpr std::chrono::seconds kOllamaConnectTimeout{30};

// One installed model as /api/tags lists it.
struct ModelInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string digest;
  base::Json details;

  bool operator==(const ModelInfo&) const = default;
};

// A client of Ollama's HTTP API: the base URL (trailing "/" removed) and an
// HTTP client with a 30 s connect and the given read time-out.
class OllamaApiClient {
 public:
  explicit OllamaApiClient(std::string_view base_url,
                           std::chrono::milliseconds read_timeout = kDefaultApiTimeout);

  const std::string& base_url() const { return base_url_; }
  const HttpClient& http() const { return *client_; }
  const std::shared_ptr<const HttpClient>& shared_http() const { return client_; }

 private:
  std::string base_url_;
  std::shared_ptr<const HttpClient> client_;
};

// The installed models in the server's order. Every failure (connection,
// time-out, status 400-599, a body that does not fit) is KernelError::Http.
tl::expected<std::vector<ModelInfo>, KernelError> list_ollama_models(const OllamaApiClient& client);

// The server's version text; failures as for list_ollama_models.
tl::expected<std::string, KernelError> ollama_version(const OllamaApiClient& client);

// The capability names of a model, or none when the server gave no answer
// (not reachable, time-out, status 400-599, a body that is not JSON). An
// answer without a usable "capabilities" array is an empty list. 10 s limit.
std::optional<std::vector<std::string>> query_model_capabilities(std::string_view base_url,
                                                                 std::string_view model);

// The cached form, run on a worker thread: none at once when a local
// OpenAI-compatible engine is configured. Only answers are remembered (per
// model name); a query that got none is asked again next time.
std::optional<std::vector<std::string>> query_model_capabilities_blocking(const EnvLookup& env,
                                                                          const Config& config,
                                                                          const std::string& model);

// True when the /api/show answer at that full URL lists "audio"; false for
// every failure. 10 s limit.
bool model_has_audio_capability(std::string_view show_url, std::string_view model);

// model_has_audio_capability on a worker thread, for base_url + "/api/show".
bool model_supports_audio_blocking(std::string_view base_url, std::string_view model);

}  // namespace kavrik
