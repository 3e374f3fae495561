#pragma once
// Binding a parsed settings object to a Config, key by key. Known keys follow
// their value rules, missing keys keep the defaults, unknown keys are skipped.
//
// Threading: pure functions.

#include <string>

#include <base/json.h>

#include "config/value_rules.h"
#include "kavrik_kernel/config/config.h"

namespace kavrik::detail {

// Binds every member of object (a JSON object) over Config::defaults(); the
// first value that breaks its rule gives the error text.
Bound<Config> bind_config(const base::Json& object);

Bound<DeciderConfig> bind_decider(const base::Json& value);
Bound<ProfileOverride> bind_profile(const base::Json& value);

}  // namespace kavrik::detail
