/*
 * Picks the model server's base URL: a non-blank OLLAMA_HOST wins, then a non-blank configured
 * host, then the local default.
 */
#include "kavrik_conversation/config/ollama_base_url.h"

#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

std::string ollama_base_url(const EnvLookup& env, std::string_view configured_host) {
  if (std::optional<std::string> host = non_blank_env(env, "OLLAMA_HOST")) {
    if (host->find("://") == std::string::npos) {
      return "http://" + *host;
    }
    return *env("OLLAMA_HOST");
  }
  if (!trim_space(configured_host).empty()) {
    return std::string(configured_host);
  }
  return "http://127.0.0.1:11434";
}

}  // namespace kavrik
