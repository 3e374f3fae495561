/*
 * Queries an Ollama server for its models, its version and what a given model can do. The model
 * list and version are GETs through a caller's client and report failures as HTTP errors with a
 * text. Capability questions are POSTs to /api/show through a short-lived client, where each kind
 * of failure collapses into "no answer". The blocking variants wrap those POSTs in a fresh run
 * loop, and one of them keeps its answers in a mutex-guarded cache shared by the process.
 */
#include "kavrik_conversation/ollama/ollama_api.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include <base/thread_annotations.h>

#include "kavrik_conversation/chat/fresh_run_loop.h"
#include "kavrik_conversation/config/backend_choice.h"
#include "kavrik_conversation/config/ollama_base_url.h"
#include "kavrik_conversation/openai/openai_backend.h"
#include "ollama/ollama_json.h"

namespace kavrik {
namespace {

// Limits the whole /api/show exchange, not a single read.
constexpr std::chrono::seconds kShowTimeout{10};

std::shared_ptr<const HttpClient> api_http_client(std::chrono::milliseconds read_timeout) {
  HttpClientOptions options;
  options.connect_timeout = kOllamaConnectTimeout;
  options.read_timeout = read_timeout;
  // Built without loading libcurl: an agent is set up before its first
  // request, and a missing libcurl is that request's error.
  return std::make_shared<const HttpClient>(std::move(options));
}

// GET of base_url + path, answering the body of a status below 400.
tl::expected<std::string, KernelError> get_text(const OllamaApiClient& client,
                                                std::string_view path) {
  HttpRequest request;
  // The two parts are joined as they are, so the path must start with "/" and the base URL must
  // not end with one.
  request.url = client.base_url() + std::string(path);
  auto response = client.http().send(request);
  if (!response) {
    return tl::unexpected(KernelError::http(response.error().text));
  }
  // A completed exchange can still carry an error status, so this is checked apart from the
  // transport failure above.
  const std::uint16_t status = response->head.status;
  if (status >= 400 && status <= 599) {
    return tl::unexpected(
        KernelError::http(fmt::format("HTTP status {} for url ({})", status, response->head.url)));
  }
  return std::move(response->body);
}

// A reply that does not fit is the client's decoding failure.
template <typename T>
tl::expected<T, KernelError> as_http_error(tl::expected<T, KernelError> read,
                                           const OllamaApiClient& client, std::string_view path) {
  // A good value passes through untouched. A failed one is rebuilt with the URL in its text, so
  // callers must give the same path they fetched.
  if (read) {
    return read;
  }
  return tl::unexpected(
      KernelError::http(fmt::format("error decoding response body for url ({}{}): {}",
                                    client.base_url(), path, read.error().text())));
}

// The POST {"model": model} to the full /api/show URL: the parsed answer,
// or none when there was no usable answer.
std::optional<base::Json> show_model(std::string_view show_url, std::string_view model) {
  HttpClientOptions options;
  options.total_timeout = kShowTimeout;
  auto client = HttpClient::make(options);
  if (!client) {
    return std::nullopt;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(show_url);
  request.headers.push_back({"Content-Type", "application/json"});
  base::Json body = base::Json::object();
  body["model"] = std::string(model);
  request.body = base::dumpCompact(body);
  auto response = (*client)->send(request);
  // No connection, a time-out and an error status look alike to the caller; the reason is dropped.
  if (!response || response->head.status >= 400) {
    return std::nullopt;
  }
  return base::tryParseJson(response->body);
}

// An answer without a usable "capabilities" array gives an empty list, not a failure. Entries that
// are not strings are skipped, so ["vision", 3] yields just "vision".
std::vector<std::string> capability_names(const base::Json& answer) {
  std::vector<std::string> names;
  if (!answer.is_object()) {
    return names;
  }
  const auto it = answer.find("capabilities");
  if (it == answer.end() || !it->is_array()) {
    return names;
  }
  for (const base::Json& entry : *it) {
    if (entry.is_string()) {
      names.push_back(entry.get<std::string>());
    }
  }
  return names;
}

// Answers per model name, for the life of the process.
struct CapabilityCache {
  std::mutex mutex;
  // Guarded by mutex.
  std::map<std::string, std::vector<std::string>, std::less<>> answers GUARDED_BY(mutex);
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
CapabilityCache& capability_cache() {
  static CapabilityCache cache;
  return cache;
}

}  // namespace

OllamaApiClient::OllamaApiClient(std::string_view base_url, std::chrono::milliseconds read_timeout)
    : base_url_(without_trailing_slashes(base_url)), client_(api_http_client(read_timeout)) {}

tl::expected<std::vector<ModelInfo>, KernelError> list_ollama_models(
    const OllamaApiClient& client) {
  // Transport and status errors return before decoding, so a decoding error always means that a
  // body did arrive.
  auto body = get_text(client, "/api/tags");
  if (!body) {
    return tl::unexpected(body.error());
  }
  return as_http_error(read_tags_response(*body), client, "/api/tags");
}

tl::expected<std::string, KernelError> ollama_version(const OllamaApiClient& client) {
  auto body = get_text(client, "/api/version");
  if (!body) {
    return tl::unexpected(body.error());
  }
  return as_http_error(read_version_response(*body), client, "/api/version");
}

// None means the server gave no usable answer; an empty list means it answered but named no
// capabilities. The blocking variant relies on this difference when it decides what to cache.
std::optional<std::vector<std::string>> query_model_capabilities(std::string_view base_url,
                                                                 std::string_view model) {
  auto answer = show_model(without_trailing_slashes(base_url) + "/api/show", model);
  if (!answer) {
    return std::nullopt;
  }
  return capability_names(*answer);
}

std::optional<std::vector<std::string>> query_model_capabilities_blocking(
    const EnvLookup& env, const Config& config, const std::string& model) {
  // With a local backend configured there is no Ollama server to ask, so neither the cache nor the
  // network is touched.
  if (local_backend_config(env, config)) {
    return std::nullopt;
  }
  CapabilityCache& cache = capability_cache();
  {
    // The lock ends with this block, before the request, so a slow server does not hold up callers
    // whose answer is already cached.
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.answers.find(model); it != cache.answers.end()) {
      return it->second;
    }
  }
  auto answer = run_on_fresh_run_loop(
      [base_url = ollama_base_url(env, config.ollama_host), model](base::RunLoop&) {
        return query_model_capabilities(base_url, model);
      });
  // Only answers are remembered: a server that was down or starting is
  // asked again, so a long-lived host learns the answer once it is up.
  if (answer) {
    // Two threads that both missed may both have asked; the later store simply replaces the
    // earlier one.
    std::lock_guard lock(cache.mutex);
    cache.answers[model] = *answer;
  }
  return answer;
}

// Takes the full /api/show URL, not the base URL. False covers both a model without "audio" and a
// server that gave no answer.
bool model_has_audio_capability(std::string_view show_url, std::string_view model) {
  auto answer = show_model(show_url, model);
  if (!answer) {
    return false;
  }
  for (const std::string& name : capability_names(*answer)) {
    if (name == "audio") {
      return true;
    }
  }
  return false;
}

bool model_supports_audio_blocking(std::string_view base_url, std::string_view model) {
  // The lambda holds its own strings instead of the caller's views. This path does not use the
  // capability cache, so each call sends a request.
  return run_on_fresh_run_loop([url = without_trailing_slashes(base_url) + "/api/show",
                                model = std::string(model)](base::RunLoop&) {
    return model_has_audio_capability(url, model);
  });
}

}  // namespace kavrik
