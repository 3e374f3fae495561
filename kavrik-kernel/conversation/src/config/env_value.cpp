/*
 * Looks a variable up through the caller's EnvLookup and returns it trimmed, treating an unset
 * variable and a blank one alike as nullopt.
 */
#include "kavrik_conversation/config/env_value.h"

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

std::optional<std::string> non_blank_env(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (!value) {
    return std::nullopt;
  }
  std::string trimmed(trim_space(*value));
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

}  // namespace kavrik
