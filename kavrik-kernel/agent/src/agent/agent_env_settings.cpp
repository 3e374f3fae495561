/*
 * Reads an agent's settings from environment variables through lookups the caller supplies, so the
 * process environment is only one possible source. The numeric variables pass through a shared
 * trimming step and then a strict decimal reader, and a value that does not read stops the whole
 * build with an error naming the variable and its raw text. An unset or blank number is no error
 * and leaves the default in place. Switches and text values have no error path here. The context
 * size has to be settled before the slim-output default, which depends on it.
 */
#include "kavrik_agent/agent/agent_env_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/config/run_switches.h"
#include "kavrik_conversation/sessions/ablation.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kInvalidFloat = "invalid float literal";
// Inclusive: a context of exactly this size still gets slim output by default.
constexpr std::uint32_t kSlimContextLimit = 32768;

// The value of a numeric variable, trimmed, with the raw value for the
// error text; none when unset or blank.
struct NumericValue {
  std::string raw;
  std::string trimmed;
};

// Blank text stops here, so kEmptyInteger can reach only direct callers of read_decimal_integer,
// never integer_setting.
std::optional<NumericValue> numeric_value(const EnvLookup& env, const std::string& name) {
  auto raw = env(name);
  if (!raw) return std::nullopt;
  std::string trimmed(trim_space(*raw));
  if (trimmed.empty()) return std::nullopt;
  return NumericValue{std::move(*raw), std::move(trimmed)};
}

KernelError settings_error(const std::string& name, const NumericValue& value,
                           const std::string& reason) {
  return KernelError::config(fmt::format("{}={}: {}", name, value.raw, reason));
}

// The result has two layers: the outer one fails on a bad value, the inner one is empty when the
// variable is unset or blank. Unsigned 64-bit values travel through the reader's signed return
// type and are cast back here, so 18446744073709551615 comes back as -1 and the cast restores it.
template <typename T>
tl::expected<std::optional<T>, KernelError> integer_setting(const EnvLookup& env,
                                                            const std::string& name) {
  const auto value = numeric_value(env, name);
  if (!value) return std::optional<T>{};
  const auto number =
      read_decimal_integer(value->trimmed, std::numeric_limits<T>::is_signed,
                           static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
  if (!number) return tl::unexpected(settings_error(name, *value, number.error()));
  return std::optional<T>(static_cast<T>(*number));
}

tl::expected<std::optional<double>, KernelError> float_setting(const EnvLookup& env,
                                                               const std::string& name) {
  const auto value = numeric_value(env, name);
  if (!value) return std::optional<double>{};
  const auto number = read_decimal_float(value->trimmed);
  if (!number) return tl::unexpected(settings_error(name, *value, number.error()));
  return std::optional<double>(*number);
}

std::optional<std::string_view> as_view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// Beyond the float's range the value becomes an infinity of its sign.
float to_float(double value) {
  // Casting a finite double that lies outside the float's range is undefined, so that case is
  // answered before the cast. Infinities and NaN convert as they are.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return value < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// Unset stays apart from off, so the caller can tell a missing choice from an explicit no and
// apply its own default.
std::optional<bool> switch_value(SwitchSetting setting) {
  if (setting == SwitchSetting::unset) return std::nullopt;
  return setting == SwitchSetting::on;
}

}  // namespace

// Takes an optional "+", and "-" only for signed targets, so "-5" for an unsigned setting is an
// invalid digit rather than too small. `min` is consulted for negative input only and `max` for
// the rest. A result above the signed 64-bit range is returned as its bit pattern, which the
// caller must cast back to the unsigned type.
tl::expected<std::int64_t, std::string> read_decimal_integer(std::string_view text, bool is_signed,
                                                             std::int64_t min, std::uint64_t max) {
  if (text.empty()) return tl::unexpected(std::string(kEmptyInteger));
  bool negative = false;
  if (text.front() == '+' || (is_signed && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string(kInvalidDigit));
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(std::string(kInvalidDigit));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 read so far,
    // a next digit 5 still fits and a 6 overflows. The loop runs on after an overflow so that a
    // stray character later in the text is still reported as an invalid digit.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The size of `min` without negating it directly, which would overflow for the lowest 64-bit
    // value. For a 32-bit target, -(-2147483648 + 1) + 1 gives 2147483648.
    const auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (overflow || magnitude > limit) return tl::unexpected(std::string(kTooSmall));
    // Subtracting one before the cast and again after the negation lets a magnitude of 2^63 reach
    // the lowest 64-bit value without passing through an unrepresentable positive.
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  if (overflow || magnitude > max) return tl::unexpected(std::string(kTooLarge));
  return static_cast<std::int64_t>(magnitude);
}

// The sign is taken off first and put back at the end, so it applies to the words as well: "-inf"
// is negative infinity. A second sign, as in "+-1", fails the first-character test below.
tl::expected<double, std::string> read_decimal_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string lower = base::asciiLower(text);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Digits must start the text: from_chars would take "inf…" forms and
    // "nan(…)" that the words above already cover.
    if (text.empty() ||
        !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
      return tl::unexpected(std::string(kInvalidFloat));
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Tested before the range error because from_chars still reports where an out-of-range number
    // ends: "1e999" goes on to become infinity, while "1e999x" is refused. A lone "." consumes
    // nothing and is refused here too.
    if (stop != end) return tl::unexpected(std::string(kInvalidFloat));
    if (error == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero, as strtod has it.
      value = std::strtod(std::string(text).c_str(), nullptr);
    } else if (error != std::errc()) {
      return tl::unexpected(std::string(kInvalidFloat));
    }
  }
  return negative ? -value : value;
}

tl::expected<std::optional<std::uint32_t>, KernelError> env_agent_ctx(const EnvLookup& env) {
  return integer_setting<std::uint32_t>(env, "AGENT_CTX");
}

tl::expected<std::optional<double>, KernelError> env_time_budget_sec(const EnvLookup& env) {
  return float_setting(env, "AGENT_TIME_BUDGET_SEC");
}

tl::expected<std::optional<std::int32_t>, KernelError> env_num_predict(const EnvLookup& env) {
  return integer_setting<std::int32_t>(env, "AGENT_NUMPREDICT");
}

// The value is read as a double and then narrowed, so "1e300" becomes an infinite float rather
// than an error.
tl::expected<std::optional<float>, KernelError> env_sleep_scale(const EnvLookup& env) {
  const auto scale = float_setting(env, "AGENT_SLEEP_SCALE");
  if (!scale) return tl::unexpected(scale.error());
  if (!*scale) return std::optional<float>{};
  return std::optional<float>(to_float(**scale));
}

tl::expected<std::optional<std::uint64_t>, KernelError> env_prune_keep(const EnvLookup& env) {
  return integer_setting<std::uint64_t>(env, "AGENT_PRUNE_KEEP");
}

AgentEnvSource process_agent_env() {
  return AgentEnvSource{process_env(), [](const std::string& name) -> std::optional<std::string> {
                          const char* value = std::getenv(name.c_str());
                          if (value == nullptr) return std::nullopt;
                          return std::string(value);
                        }};
}

// Variables are checked in a fixed order and the first bad number ends the build, so when several
// are wrong only the earliest is reported.
tl::expected<AgentEnvSettings, KernelError> agent_env_settings(const std::string& model,
                                                               const std::string& workdir,
                                                               TurnPolicy policy,
                                                               const AgentEnvSource& source) {
  const EnvLookup& env = source.env;
  AgentEnvSettings settings;
  const auto ctx = env_agent_ctx(env);
  if (!ctx) return tl::unexpected(ctx.error());
  if (*ctx) settings.ctx = **ctx;
  const SwitchSetting slim =
      parse_switch_setting("AGENT_SLIM_OUTPUT", as_view(env("AGENT_SLIM_OUTPUT")));
  settings.slim_output_setting = switch_value(slim);
  // An explicit switch wins over the context size. With the switch unset, 32768 gives slim output
  // and 32769 does not.
  settings.slim_output = settings.slim_output_setting.value_or(settings.ctx <= kSlimContextLimit);
  const auto budget = env_time_budget_sec(env);
  if (!budget) return tl::unexpected(budget.error());
  // Zero, negative and NaN budgets all fail this comparison and leave the setting untouched.
  if (*budget && **budget > 0) settings.time_budget_secs = *budget;
  settings.profile = builtin_model_profile(model);
  const auto predict = env_num_predict(env);
  if (!predict) return tl::unexpected(predict.error());
  if (*predict) settings.num_predict = **predict;
  settings.temperature = parse_temperature_setting(as_view(env("AGENT_TEMP")));
  settings.think = switch_value(parse_think_switch(as_view(env("AGENT_THINK"))));
  // The path has its own lookup when the source offers one; otherwise it comes from the same
  // lookup as the other variables.
  const auto system_file =
      source.path_env ? source.path_env("AGENT_SYSTEM_FILE") : env("AGENT_SYSTEM_FILE");
  if (system_file && !system_file->empty()) settings.system_file = *system_file;
  const auto keep_alive = env("AGENT_KEEPALIVE");
  // Blankness is only tested: a value with surrounding spaces is stored with them.
  if (keep_alive && !is_blank(*keep_alive)) settings.keep_alive = *keep_alive;
  // Only the exact text "1" switches this on; "true" or " 1" leaves it off.
  settings.unattended = env("AGENT_UNATTENDED") == "1";
  if (const auto ablation = env("AGENT_ABLATION")) {
    settings.ablations = split_ablation_words(*ablation);
  }
  settings.child_sandbox = env("AGENT_CHILD_SANDBOX") == "1";
  const auto scale = env_sleep_scale(env);
  if (!scale) return tl::unexpected(scale.error());
  if (*scale) settings.sleep_scale = **scale;
  const auto prune = env_prune_keep(env);
  if (!prune) return tl::unexpected(prune.error());
  settings.prune_keep = *prune;
  // Skills carried in by the caller's policy are dropped, so the settings start without any and a
  // session installs its own list after the agent is built.
  policy.skills.clear();
  settings.policy = std::move(policy);
  settings.model = model;
  settings.workdir = workdir;
  return settings;
}

tl::expected<AgentEnvSettings, KernelError> agent_env_settings(const std::string& model,
                                                               const std::string& workdir) {
  return agent_env_settings(model, workdir, turn_policy_for("general"), process_agent_env());
}

}  // namespace kavrik
