#pragma once
// Binding a parsed settings object to a Config, key by key. Known keys follow
// their value rules, missing keys keep the defaults, unknown keys are skipped.
//
// Threading: pure functions.

#include <array>
#include <string>
#include <string_view>

#include <base/json.h>

#include "config/value_rules.h"
#include "kavrik_conversation/config/config.h"

namespace kavrik::detail {

// The words of the three-valued settings, in the order of their enum values:
// read by the binders, written by config_file_text.
inline constexpr std::array<std::string_view, 3> kBackendWords = {"ollama", "lmstudio", "openai"};
inline constexpr std::array<std::string_view, 3> kScopeGateWords = {"off", "shadow", "on"};
inline constexpr std::array<std::string_view, 3> kDeciderModeWords = {"off", "shadow", "on"};

// Binds every member of object (a JSON object) over Config::defaults(); the
// first value that breaks its rule gives the error text.
Bound<Config> bind_config(const base::Json& object);

Bound<DeciderConfig> bind_decider(const base::Json& value);
Bound<ProfileOverride> bind_profile(const base::Json& value);

}  // namespace kavrik::detail
