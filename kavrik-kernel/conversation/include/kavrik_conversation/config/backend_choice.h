#pragma once
// The choice of the one model server a run talks to: a cloud endpoint with an
// OpenAI-compatible interface, a local OpenAI-compatible engine (LM Studio or
// another /v1 server), or Ollama, in that priority; whether the agent runs
// offline; and the check of the combination before anything is built.
//
// Each setting is taken from the first of: command-line option (the host-set
// fields of Config), environment variable, config.json, built-in default.
// Every call reads the environment afresh; nothing is cached.
//
// Threading: free of side effects apart from reading the environment lookup and
// logging warnings (logger "kavrik.config").

#include <optional>
#include <string>
#include <string_view>

#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/config/env_value.h"

namespace kavrik {

struct CloudBackendConfig {
  // Trimmed, without trailing "/"; never empty.
  std::string base_url;
  // May be empty.
  std::string api_key;
  // Never empty.
  std::string model;

  bool operator==(const CloudBackendConfig&) const = default;
};

struct LocalBackendConfig {
  // The engine's /v1 URL, trimmed, without trailing "/".
  std::string base_url;
  // May be empty.
  std::string api_key;
  // "LM Studio" or "OpenAI-compatible".
  std::string_view label;

  bool operator==(const LocalBackendConfig&) const = default;
};

// The engine that will serve the model: "cloud", a local engine's label, or
// "Ollama", with its URL.
struct ActiveEngine {
  std::string_view label;
  std::string url;

  bool operator==(const ActiveEngine&) const = default;
};

// forced_offline wins; else a non-blank AGENT_OFFLINE decides alone (a true
// word is offline; a false or unknown word is not, the unknown one logged);
// else the config's offline_mode.
bool offline_mode(const EnvLookup& env, bool offline_mode, bool forced_offline);

// One text setting of the local engine: "api_key" prefers KAVRIK_API_KEY,
// "base_url" prefers the --base-url option; otherwise the string member of
// the config's local_backend section, trimmed (empty when absent).
std::string local_backend_setting(const EnvLookup& env, const Config& config, std::string_view key);

// The cloud endpoint when it is enabled, has a base URL and a model, no
// model-server kind is named and the agent is not offline.
std::optional<CloudBackendConfig> cloud_backend_config(const EnvLookup& env, const Config& config);

// The local OpenAI-compatible engine in effect, if any.
std::optional<LocalBackendConfig> local_backend_config(const EnvLookup& env, const Config& config);

ActiveEngine active_engine(const EnvLookup& env, const Config& config);

// nullopt when the choice is usable; otherwise the problem, which the caller
// reports as a configuration error before building anything.
std::optional<std::string> check_backend_choice(const EnvLookup& env, const Config& config);

}  // namespace kavrik
