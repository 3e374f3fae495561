#pragma once
// The agent home: the folder that holds config.json, the sessions, the MCP
// files, the hook file and the skills of the agent. Found from the
// environment each time it is asked for; never created here.
//
// Threading: reads the given lookups only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The current user's home folder from the system's user database.
using UserHomeLookup = std::function<std::optional<std::string>()>;
// The real user database (getpwuid_r); nullopt when there is no entry.
std::optional<std::string> system_user_home();

// KAVRIK_HOME, else its earlier names DOVRIN_HOME, PELLIMAR_HOME,
// OSTRAVEL_HOME (the first set and non-empty, taken as written); else
// ".quillet" in HOME or in the user database's home folder; else ".quillet"
// below the current folder.
std::filesystem::path agent_home_dir(const EnvLookup& env,
                                     const UserHomeLookup& user_home = system_user_home);

}  // namespace kavrik
