/*
 * Builds variable lookups, over the real environment or a fixed map, that answer nullopt for a
 * variable that is unset or not valid UTF-8.
 */
#include "kavrik_conversation/text/env_lookup.h"

#include <cstdlib>

#include <base/text.h>

namespace kavrik {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !base::isValidUtf8(value)) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup fixed_env(std::map<std::string, std::string> variables) {
  // The lookup owns its copy of the map, so it may outlive the caller's.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end() || !base::isValidUtf8(found->second)) return std::nullopt;
    return found->second;
  };
}

}  // namespace kavrik
