/*
 * Sends blocking HTTP requests to the model server and turns the answers into JSON or a list of
 * names. Both request functions follow one path: build a client, send, then parse without
 * exceptions. They differ in how they fail: post_json returns a text saying what went wrong, while
 * list_model_names folds failures into an empty list, so its caller cannot tell an unreachable
 * server from one with no models. The transcription code also uses the two string helpers.
 */
#include "kavrik_voice/ollama/ollama_requests.h"

#include "kavrik_conversation/http/http_client.h"

namespace kavrik::voice {

namespace {

constexpr std::size_t kErrorBodyCharacters = 200;
constexpr std::chrono::seconds kListTimeout{10};

HttpClientOptions options_for(std::chrono::seconds timeout) {
  HttpClientOptions options;
  options.connect_timeout = timeout;
  options.read_timeout = timeout;
  options.total_timeout = timeout;
  return options;
}

}  // namespace

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') {
    url.remove_suffix(1);
  }
  return std::string(url);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx, so only bytes that start a character are
    // counted. The cut falls where the next character would start and so splits none: "aéb" with
    // count 2 stops at index 3.
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) {
        return std::string(text.substr(0, i));
      }
      ++seen;
    }
  }
  return std::string(text);
}

tl::expected<base::Json, std::string> post_json(const std::string& url, const base::Json& value,
                                                std::chrono::seconds timeout) {
  auto client = HttpClient::make(options_for(timeout));
  if (!client) {
    return tl::unexpected(client.error().text);
  }
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = value.dump();
  auto response = (*client)->send(request);
  if (!response) {
    return tl::unexpected(response.error().text);
  }
  if (response->head.is_success()) {
    // With the last argument false, a body that is not JSON gives a discarded value instead of an
    // exception.
    auto parsed = base::Json::parse(response->body, nullptr, false);
    if (parsed.is_discarded()) {
      return tl::unexpected("error decoding response body from " + url + ": not JSON");
    }
    return parsed;
  }
  return tl::unexpected("HTTP " + std::to_string(response->head.status) + ": " +
                        first_characters(response->body, kErrorBodyCharacters));
}

std::vector<std::string> list_model_names(std::string_view base_url_without_slash) {
  std::vector<std::string> names;
  auto client = HttpClient::make(options_for(kListTimeout));
  if (!client) {
    return names;
  }
  HttpRequest request;
  request.url = std::string(base_url_without_slash) + "/api/tags";
  auto response = (*client)->send(request);
  if (!response) {
    return names;
  }
  auto parsed = base::Json::parse(response->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return names;
  }
  auto models = parsed.find("models");
  if (models == parsed.end() || !models->is_array()) {
    return names;
  }
  for (const auto& model : *models) {
    // A malformed entry is skipped, so the names of the others are still returned.
    if (!model.is_object()) {
      continue;
    }
    auto name = model.find("name");
    if (name != model.end() && name->is_string()) {
      names.push_back(name->get<std::string>());
    }
  }
  return names;
}

}  // namespace kavrik::voice
