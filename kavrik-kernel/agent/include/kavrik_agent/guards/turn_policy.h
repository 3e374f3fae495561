#pragma once
// The turn policies: the presets that decide how the turn loop treats one
// task or message (identity text of the system prompt, finish gates, loop
// switches, built-in skills). The run command takes one from its --policy
// option, the ACP agent from its own; the HTTP API uses them too. Also the
// reading of the --time-budget option that run and chat share.
//
// Threading: pure functions and plain values, safe from any thread (the
// identity texts are static).
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_tools/tool_base/skill.h"

namespace kavrik {

struct TurnPolicy {
  // Identity, name, finish gates and loop switches.
  TurnProfile profile;
  // The run command prints its decider line only when this is on.
  bool decider_line = true;
  // The policy's built-in skills, in order.
  std::vector<Skill> skills;
};

// The identity texts; both hold the placeholders "{PLATFORM_LINE}" and
// "{USER_HOME}" that the prompt builder fills. The base text (general and
// coding) is 1225 characters, the unattended text 1298.
std::string_view base_identity_text();
std::string_view unattended_identity_text();

// The preset's identity, name, finish gates and loop switches: "general"
// and "coding" give those policies; every other text (compared exactly:
// "General" or "coding " too) gives the unattended policy. Reads no skill.
TurnProfile turn_profile_for(std::string_view name);

// The whole preset of turn_profile_for with its built-in skills (a new
// list each call): builtin_general_skills for the general policy,
// builtin_coding_skills for the coding policy, builtin_skills (both) for
// the unattended policy.
TurnPolicy turn_policy_for(std::string_view name);

// Reads the --time-budget value (nullopt when the option was not given)
// into minutes and prints one line to `out` when a value was given:
// "[time-budget] CLI limit {duration}" when it was understood, or
// "[time-budget] could not parse the --time-budget value; ignored
// (examples: 40 / 1.5h / 90m / half an hour)".
std::optional<double> parse_cli_time_budget(std::optional<std::string_view> value,
                                            std::ostream& out);

}  // namespace kavrik
