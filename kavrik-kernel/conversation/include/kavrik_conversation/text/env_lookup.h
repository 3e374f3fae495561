#pragma once
// The one door through which the tool and safety helpers read environment
// variables, so that tests can hand in their own values. A variable whose
// value is not valid UTF-8 counts as unset (callers treat "not valid text"
// like a missing variable).
//
// Threading: process_env() reads the process environment and is safe as
// long as nobody calls setenv concurrently.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kavrik {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the real process environment.
EnvLookup process_env();

// A fixed set of variables (tests, or a front end that captured them).
EnvLookup fixed_env(std::map<std::string, std::string> variables);

}  // namespace kavrik
