#pragma once
// How kavrik's settings count an environment variable as present.
//
// Threading: reads the given lookup only.

#include <optional>
#include <string>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The variable's value trimmed of white space, when it is set, is valid
// UTF-8 and is not blank; nullopt otherwise.
std::optional<std::string> non_blank_env(const EnvLookup& env, const std::string& name);

}  // namespace kavrik
