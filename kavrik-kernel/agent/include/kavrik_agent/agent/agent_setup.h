#pragma once
// The small facts an agent gathers about its surroundings when it is built:
// the shell time-out from AGENT_BASH_TIMEOUT, the branch of the working
// folder's git checkout, the developer programs on PATH, the effective
// slim-output switch, the line that names the model server and why it was
// chosen, and the folder of the running program. None of them fails: each
// falls back to its default and reports nothing.
//
// Threading: plain functions without state; they read only the values and
// files they are given (program_folder reads /proc/self/exe).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The shell time-out when AGENT_BASH_TIMEOUT is unset or unusable.
inline constexpr std::chrono::seconds kDefaultBashTimeout{120};

// AGENT_BASH_TIMEOUT read as an unsigned decimal number with an optional
// leading "+" and nothing else; the default when unset, not such a number
// or too large for 64 bits. A number that fits 64 bits but not the clock's
// nanosecond count is clamped to the largest the clock can hold.
std::chrono::seconds bash_timeout_from_env(const EnvLookup& env);

// The branch of the checkout in `workdir`: nullopt when it has no ".git";
// the empty text when ".git" is a file, HEAD cannot be read or names a
// detached commit; else the name after "ref: refs/heads/".
std::optional<std::string> git_branch_of(const std::filesystem::path& workdir);

// The developer programs looked for on PATH, in report order.
inline constexpr std::array<std::string_view, 16> kDeveloperPrograms = {
    "git",   "rg", "fd",   "jq",      "python3", "uv",   "node", "npm",
    "cargo", "go", "dart", "flutter", "docker",  "make", "gh",   "bd"};

// The names of kDeveloperPrograms found on PATH, in list order.
std::vector<std::string> detect_developer_programs(const EnvLookup& env);

// Slim output: the explicit switch when set; else by the config's mode,
// where auto means a context of at most 32768 tokens.
bool effective_slim_output(std::optional<bool> explicit_switch, SlimOutput mode,
                           std::uint64_t context_tokens);

// Why a model server was chosen, first that applies wins.
struct EngineChoice {
  bool backend_override = false;
  bool config_backend = false;
  bool cloud = false;
  bool local = false;
};

// "--backend", "config.json backend", "config.json cloud",
// "config.json local_backend" or "default".
std::string_view engine_source_word(const EngineChoice& choice);

// "<engine text> (from <source>)".
std::string engine_line(std::string_view engine_text, const EngineChoice& choice);

// The folder that holds the running program; "." when it cannot be found.
std::filesystem::path program_folder();

}  // namespace kavrik
