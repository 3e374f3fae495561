#pragma once
// The per-run settings that `kavrik run` and `kavrik chat` read from the
// AGENT_* environment variables, and the number readers behind them.
//
// A variable that is unset or not valid UTF-8 counts as unset; numbers are
// trimmed of Unicode white space first and a blank value counts as unset.
// A number that cannot be read stops the run with the configuration error
// "config: NAME=value: reason", the value as it was set.
//
// Threading: pure functions over the given lookup.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kavrik_conversation/config/run_switches.h>
#include <kavrik_conversation/errors/kernel_error.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <tl/expected.hpp>

namespace kavrik::cli {

// Decimal digits after an optional "+" (and "-" when `is_signed`), within
// [min, max]. The error is the reason: "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in
// target type" or "cannot parse integer from empty string".
tl::expected<std::int64_t, std::string> read_decimal_integer(std::string_view text, bool is_signed,
                                                             std::int64_t min, std::uint64_t max);

// A decimal floating-point number with an optional sign and exponent, or
// inf, infinity, nan in any letter case. The error is "invalid float
// literal". Out of range: infinity or zero of the sign.
tl::expected<double, std::string> read_decimal_float(std::string_view text);

struct RunEnvSettings {
  std::uint32_t context_size = 131072;
  SwitchSetting slim_switch = SwitchSetting::unset;
  // The switch when set; else on for a context of 32768 tokens or less.
  bool slim_output = false;
  // AGENT_TIME_BUDGET_SEC as read (any sign); the run uses it only above 0.
  std::optional<double> time_budget_sec;
  std::int32_t num_predict = 8192;
  std::optional<float> temperature;
  SwitchSetting think = SwitchSetting::unset;
  std::optional<std::filesystem::path> system_file;
  std::string keep_alive = "30m";
  bool unattended = false;
  std::vector<std::string> ablation;
  bool child_sandbox = false;
  float sleep_scale = 1.0F;
  std::optional<std::size_t> prune_keep;
};

// Reads the variables in the run's order: AGENT_CTX, AGENT_SLIM_OUTPUT,
// AGENT_TIME_BUDGET_SEC, AGENT_NUMPREDICT, AGENT_TEMP, AGENT_THINK,
// AGENT_SYSTEM_FILE, AGENT_KEEPALIVE, AGENT_UNATTENDED, AGENT_ABLATION,
// AGENT_CHILD_SANDBOX, AGENT_SLEEP_SCALE, AGENT_PRUNE_KEEP. The first number
// that cannot be read is the error. `raw_system_file` reads AGENT_SYSTEM_FILE
// as bytes (a path need not be UTF-8); without it the lookup is used.
tl::expected<RunEnvSettings, KernelError> read_run_env_settings(
    const EnvLookup& env,
    const std::function<std::optional<std::string>(const std::string&)>& raw_system_file = {});

}  // namespace kavrik::cli
