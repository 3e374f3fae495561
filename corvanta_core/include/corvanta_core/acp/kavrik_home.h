#pragma once
// The agent's own home folder: before the application starts kavrik it
// writes <home>/config.json, the person's kavrik configuration without
// credentials and with kavrik's own file and shell tools hidden from the
// chosen model, so that the agent changes the application only through the
// host tools.
//
// Threading: blocking file work, safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace corvanta {

// The tools hidden from the chosen model, in the order they are added.
inline constexpr std::string_view kHiddenAgentTools[] = {
    "create_file", "read_file", "edit_file", "list_dir", "run_bash", "enable_tools", "skills"};

// True for a member name that looks like a credential (compared without
// regard to case): one ending in apikey, api_key, key, token, secret,
// password or passwd standing alone or after "_" or "-", or one containing
// "authorization".
bool isCredentialName(std::string_view name);

// A copy without credential members at any depth; values other than objects
// and lists are returned unchanged.
base::Json withoutCredentials(const base::Json& value);

// kavrik's own configuration file: <kavrik home>/config.json when it exists,
// the home being KAVRIK_HOME, DOVRIN_HOME, PELLIMAR_HOME or OSTRAVEL_HOME
// (the first set and not empty), else ~/.quillet.
std::optional<std::filesystem::path> defaultKavrikConfig(
    const std::function<std::optional<std::string>(std::string_view)>& env);

// Creates `home` (with parents) and writes home/config.json from the
// configuration at `userConfig` (an empty object when none is given or the
// file is missing): credentials removed, and the profile of the model (its
// name trimmed and lower-cased) hiding kavrik's own tools. Returns the
// object written. Error codes: "invalid_config" (the user's file is no JSON
// object, or its profiles, the model's profile or hide_tools have another
// type; nothing is written), "io".
base::Result<base::Json> writeKavrikHome(const std::filesystem::path& home, std::string_view model,
                                         const std::optional<std::filesystem::path>& userConfig);

}  // namespace corvanta
