/*
 * Decides from the environment and the config which model engine is used, with its address, key
 * and label. active_engine tries the cloud endpoint, then a local server, and falls back to
 * Ollama; the cloud step yields nothing in offline mode or once a backend kind is chosen.
 * check_backend_choice looks at the same settings and words a message for choices that can't work.
 */
#include "kavrik_conversation/config/backend_choice.h"

#include <base/log.h>
#include <fmt/format.h>

#include "config/local_address.h"
#include "kavrik_conversation/config/ollama_base_url.h"
#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

std::optional<Backend> kind_in_effect(const Config& config) {
  // The override wins over the config; an empty result means that no kind was chosen at all.
  return config.backend_override ? config.backend_override : config.backend;
}

// The trimmed text of a string member of a section; empty otherwise.
std::string section_text(const base::Json& section, std::string_view key) {
  // A missing section, a missing key and a value of another type all read as empty, so callers
  // need to test for emptiness only.
  if (!section.is_object()) {
    return {};
  }
  auto it = section.find(key);
  if (it == section.end() || !it->is_string()) {
    return {};
  }
  return std::string(trim_space(it->get_ref<const std::string&>()));
}

// Only a real yes/no answer switches the cloud endpoint on: a typo must not
// send conversations off the machine. Anything else is logged and counts as off.
bool cloud_enabled(const base::Json& cloud) {
  auto it = cloud.find("enabled");
  // Absent and null are a quiet no; only a value that is present but unusable gets the warning.
  if (it == cloud.end() || it->is_null()) {
    return false;
  }
  if (it->is_boolean()) {
    return it->get<bool>();
  }
  std::string shown;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    // A yes/no word given as a string counts like a real boolean.
    if (std::optional<bool> word = parse_bool_word(text)) {
      return *word;
    }
    shown = detail::quote_text(text);
  } else {
    shown = base::dumpCompact(*it);
  }
  base::logger("kavrik.config")
      ->warn("cloud.enabled: expected true or false, got {}; the cloud endpoint stays off", shown);
  return false;
}

}  // namespace

bool offline_mode(const EnvLookup& env, bool offline_mode, bool forced_offline) {
  // Order of rank: forced_offline beats the environment, and a set AGENT_OFFLINE beats the config
  // in both directions, so a "no" there runs online even if the config says offline.
  if (forced_offline) {
    return true;
  }
  std::optional<std::string> value = non_blank_env(env, "AGENT_OFFLINE");
  if (!value) {
    return offline_mode;
  }
  std::optional<bool> word = parse_bool_word(*value);
  if (!word) {
    base::logger("kavrik.config")
        ->warn("AGENT_OFFLINE: expected a yes/no word, got {}; running online",
               detail::quote_text(*value));
  }
  return word.value_or(false);
}

std::string local_backend_setting(const EnvLookup& env, const Config& config,
                                  std::string_view key) {
  if (key == "api_key") {
    if (std::optional<std::string> value = non_blank_env(env, "KAVRIK_API_KEY")) {
      return *value;
    }
  }
  // Tests for presence, not content: a blank override still hides the address in the config and
  // gives an empty string.
  if (key == "base_url" && config.base_url_override) {
    return std::string(trim_space(*config.base_url_override));
  }
  return section_text(config.local_backend, key);
}

std::optional<CloudBackendConfig> cloud_backend_config(const EnvLookup& env, const Config& config) {
  // Any chosen kind, even one set only in the config, rules the cloud endpoint out.
  if (offline_mode(env, config.offline_mode, config.forced_offline) || kind_in_effect(config)) {
    return std::nullopt;
  }
  const base::Json& cloud = config.cloud;
  if (!cloud.is_object()) {
    return std::nullopt;
  }
  std::string base_url(detail::strip_trailing_slashes(section_text(cloud, "base_url")));
  // The address is tested first, so without one the enabled setting isn't read and can't cause a
  // warning.
  if (base_url.empty() || !cloud_enabled(cloud)) {
    return std::nullopt;
  }
  std::string model = section_text(cloud, "model");
  if (model.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> key = non_blank_env(env, "KAVRIK_CLOUD_API_KEY");
  // A key is optional: with neither the variable nor the config entry it is simply empty. The
  // variable wins if both are set.
  return CloudBackendConfig{std::move(base_url), key ? *key : section_text(cloud, "api_key"),
                            std::move(model)};
}

std::optional<LocalBackendConfig> local_backend_config(const EnvLookup& env, const Config& config) {
  std::string base_url(
      detail::strip_trailing_slashes(local_backend_setting(env, config, "base_url")));
  std::optional<Backend> kind = kind_in_effect(config);
  if (!kind) {
    // Without a chosen kind the section has to speak for itself: it needs an address and a type of
    // exactly "openai".
    if (base_url.empty() || local_backend_setting(env, config, "type") != "openai") {
      return std::nullopt;
    }
    return LocalBackendConfig{std::move(base_url), local_backend_setting(env, config, "api_key"),
                              "OpenAI-compatible"};
  }
  switch (*kind) {
    case Backend::Ollama:
      // No local config here is what lets active_engine go on to its Ollama case.
      return std::nullopt;
    case Backend::LmStudio:
      // The one kind with a default address, so it works with no base_url set.
      return LocalBackendConfig{base_url.empty() ? "http://127.0.0.1:1234/v1" : base_url,
                                local_backend_setting(env, config, "api_key"), "LM Studio"};
    case Backend::OpenAi:
      // Without an address there is nothing to call; check_backend_choice tells the user so.
      if (base_url.empty()) {
        return std::nullopt;
      }
      return LocalBackendConfig{std::move(base_url), local_backend_setting(env, config, "api_key"),
                                "OpenAI-compatible"};
  }
  return std::nullopt;
}

ActiveEngine active_engine(const EnvLookup& env, const Config& config) {
  if (std::optional<CloudBackendConfig> cloud = cloud_backend_config(env, config)) {
    return {"cloud", std::move(cloud->base_url)};
  }
  if (std::optional<LocalBackendConfig> local = local_backend_config(env, config)) {
    return {local->label, std::move(local->base_url)};
  }
  return {"Ollama", ollama_base_url(env, config.ollama_host)};
}

std::optional<std::string> check_backend_choice(const EnvLookup& env, const Config& config) {
  if (offline_mode(env, config.offline_mode, config.forced_offline)) {
    // Offline mode already rules out the cloud endpoint, so this is the address of the local
    // server or of Ollama, and either may still point to another machine.
    std::string url = active_engine(env, config).url;
    if (!detail::is_local_engine_url(url)) {
      return fmt::format("offline: the model engine at {} is not on this machine", url);
    }
  }
  std::optional<Backend> kind = kind_in_effect(config);
  // Neither case would use the override: Ollama takes its address from elsewhere, and a missing
  // kind gives no sign of which server is meant.
  if (config.base_url_override && (!kind || *kind == Backend::Ollama)) {
    return "--base-url needs --backend lmstudio or openai (Ollama's address is OLLAMA_HOST)";
  }
  // An empty optional doesn't equal OpenAi, so this needs no separate presence check. The lookup
  // includes the override, so --base-url alone is enough to pass.
  if (kind == Backend::OpenAi && local_backend_setting(env, config, "base_url").empty()) {
    return fmt::format(
        "backend \"openai\" (from {}) needs local_backend.base_url, the server's /v1 URL",
        config.backend_override ? "--backend" : "config.json backend");
  }
  return std::nullopt;
}

}  // namespace kavrik
