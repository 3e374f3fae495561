/*
 * Asks an OpenAI-style server for its model ids and, on top of that, tells whether the server
 * answers at all. Transport failures, error statuses and bodies that are not JSON become a
 * KernelError, while valid JSON of another shape gives an empty list. The reachability check looks
 * only at success, so a server that lists no models still counts as reachable.
 */
#include "kavrik_conversation/openai/openai_models.h"

#include <fmt/format.h>

#include "base/json.h"
#include "kavrik_conversation/chat/fresh_run_loop.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/openai/openai_backend.h"

namespace kavrik {

tl::expected<std::vector<std::string>, KernelError> list_openai_models(
    std::string_view base_url, std::string_view api_key, std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.total_timeout = timeout;
  auto client = HttpClient::make(options);
  if (!client) {
    return tl::unexpected(KernelError::http(client.error().text));
  }
  HttpRequest request;
  request.url = without_trailing_slashes(base_url) + "/models";
  if (!api_key.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(api_key)});
  }
  auto response = (*client)->send(request);
  if (!response) {
    return tl::unexpected(KernelError::http(response.error().text));
  }
  const std::uint16_t status = response->head.status;
  if (status >= 400 && status <= 599) {
    return tl::unexpected(
        KernelError::http(fmt::format("HTTP status {} for url ({})", status, response->head.url)));
  }
  const base::Json root =
      base::tryParseJson(response->body).value_or(base::Json(base::Json::value_t::discarded));
  if (root.is_discarded()) {
    return tl::unexpected(KernelError::http(
        fmt::format("error decoding response body for url ({})", response->head.url)));
  }
  std::vector<std::string> ids;
  // find is used on objects only; for other JSON the end iterator stands in, and the test below
  // checks is_object before it compares or dereferences anything.
  const auto data = root.is_object() ? root.find("data") : root.end();
  if (!root.is_object() || data == root.end() || !data->is_array()) {
    return ids;
  }
  for (const base::Json& entry : *data) {
    const auto id = entry.is_object() ? entry.find("id") : entry.end();
    // Entries without a string id are skipped, so one odd entry does not spoil the list.
    if (entry.is_object() && id != entry.end() && id->is_string()) {
      ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

bool openai_models_reachable(std::string_view base_url, std::string_view api_key,
                             std::chrono::milliseconds timeout) {
  return list_openai_models(base_url, api_key, timeout).has_value();
}

std::optional<bool> openai_models_reachable_blocking(std::string base_url, std::string api_key,
                                                     std::chrono::milliseconds timeout) {
  // The closure owns both strings, so the views handed to openai_models_reachable stay valid while
  // it runs.
  return run_on_fresh_run_loop(
      [base_url = std::move(base_url), api_key = std::move(api_key), timeout](base::RunLoop&) {
        return openai_models_reachable(base_url, api_key, timeout);
      });
}

}  // namespace kavrik
