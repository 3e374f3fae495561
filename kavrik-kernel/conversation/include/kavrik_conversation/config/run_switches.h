#pragma once
// Readers of the environment settings that tune a run without config.json:
// the model-server time-out, on/off switches (slim output, the session
// log), the sampling temperature and the model's thinking. Each reader
// trims its input; a malformed value never stops a run: it is logged as a
// warning and replaced as each reader says.
//
// Threading: pure functions apart from the warning log; safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

inline constexpr std::uint64_t kDefaultApiTimeoutSecs = 240;

// AGENT_APITIMEOUT: a positive whole number of seconds (an optional leading
// "+"); anything else, zero or unset gives 240.
std::uint64_t api_timeout_secs(const EnvLookup& env = process_env());

enum class SwitchSetting { unset, on, off };

// Absent or blank: unset. A switch word (1/0, on/off, yes/no, true/false):
// its value. Anything else: a warning naming the variable, then unset.
SwitchSetting parse_switch_setting(std::string_view name, std::optional<std::string_view> value);

// AGENT_TEMP: a 32-bit float; a bad value is warned about and gives none.
std::optional<float> parse_temperature_setting(std::optional<std::string_view> value);

// AGENT_THINK: like a switch, except that a bad word is warned about and
// reads as off.
SwitchSetting parse_think_switch(std::optional<std::string_view> value);

}  // namespace kavrik
